# The reference pages in docs/ name every word the server knows, read from
# the source itself, so that a word added to the server without its entry
# fails here:
#   - docs/wcp.md: every built-in and keyword of the script language (the
#     interpreter's token table) and every session word;
#   - docs/command-mail.md: every command word, alias and parameter prefix of
#     the command-mail language (the server cache's command-word table) and
#     every word the command interpreter dispatches;
#   - docs/settings.md: every configuration key the server reads (through
#     ConfigValue, getConfigValue and the small readers around them, by a
#     str.config name, a string literal or a named constant).
# A word counts as documented when it stands in backquotes in its page.
#
#   docs_complete.py SCENARIO       complete | finds_gaps
import os
import re
import sys

SOURCE_DIR = os.environ.get("TOVEL_SOURCE_DIR", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
CODE_DIRS = ("foundation", "app", "xbase", "db", "data", "wcp", "incoming", "dns", "net", "outgoing", "sched")
# The readers of configuration: ConfigValue itself and the helpers that hand
# their first argument on to it (the command interpreter's program runner
# takes the key second).
CONFIG_READERS = r"(?:\bConfigValue|\bQuickValue|\bconfigured_or|\bgetConfigValue|\bconfig_value|\bsetting|\brun_server_program\(\s*\*this,)"
# Column names of the configuration table, not keys.
CONFIG_COLUMNS = {"Key", "Value"}


class Failed(Exception):
    pass


def read(*parts):
    with open(os.path.join(SOURCE_DIR, *parts), encoding="latin-1") as f:
        return f.read()


def code_files():
    for folder in CODE_DIRS:
        for root, _, names in os.walk(os.path.join(SOURCE_DIR, folder)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h", ".inc")):
                    yield os.path.join(root, name)


def vocabulary(struct):
    """member -> text of one str_constants_* struct of foundation/vocab.h."""
    body = re.search(r"struct " + struct + r" \{(.*?)\n\};", read("foundation", "vocab.h"), re.S)
    if body is None:
        raise Failed(f"no {struct} in foundation/vocab.h")
    return dict(re.findall(r'const std::string (\w+) = "([^"]*)";', body.group(1)))


def wcp_words():
    """Built-ins and keywords of the token table, and the session words."""
    table = read("wcp", "token_table.cpp")
    names = re.findall(r'^\s+"([^"]+)",$', table, re.M)
    keywords = names[names.index("TRUE"):names.index("chr") + 1]
    builtins = [name for name in names if name.startswith("&")]
    session = re.findall(r'\{"([^"]+)", \w+\}', read("wcp", "wcp_server.cpp"))
    if len(builtins) < 150 or not keywords or "shutdown" not in session:
        raise Failed("the token table or the session words were not found where they were")
    return builtins + keywords + session


def command_words():
    """Every entry of the command-word table and every dispatched command."""
    words = vocabulary("str_constants_words")
    table = read("data", "cache_words.cpp")
    found = re.findall(r'\{"(\w+)", &w\.\w+\}', table)
    found += [words[member] for member in re.findall(r"&w\.(\w+)", table)]
    found += re.findall(r'\{"(\w+)", run_\w+\}', read("incoming", "command_interpreter.cpp"))
    if "subscribe" not in found or "pw=" not in found:
        raise Failed("the command-word table was not found where it was")
    return sorted(set(found))


def config_keys():
    """Every key a configuration reader is given, by name, literal or constant."""
    config = vocabulary("str_constants_config")
    constants = {}
    texts = [read(path) for path in code_files()]
    for text in texts:
        constants.update(re.findall(r'\b(k\w+)(?:\[\])?\s*=\s*"(\w+)"', text))
    keys = set()
    for text in texts:
        for argument in re.findall(CONFIG_READERS + r'\(?\s*([^,()]+)', text):
            argument = argument.strip()
            literal = re.fullmatch(r'"(\w+)"', argument)
            member = re.fullmatch(r"str\.config\.(\w+)", argument)
            if literal:
                keys.add(literal.group(1))
            elif member and member.group(1) in config:
                keys.add(config[member.group(1)])
            elif argument in constants:
                keys.add(constants[argument])
        # The names of str.config that are read through a variable (a key
        # passed along before it reaches a reader) count as read too.
        keys.update(config[m] for m in re.findall(r"str\.config\.(\w+)", text) if m in config)
    keys -= CONFIG_COLUMNS
    if len(keys) < 40:
        raise Failed(f"only {len(keys)} configuration keys found; the readers were not found where they were")
    return sorted(keys)


def quoted(page):
    """The words that stand in backquotes in a page, each quoted span split at
    blanks and punctuation that cannot be part of a word."""
    words = set()
    for span in re.findall(r"`([^`\n]+)`", page):
        for word in re.findall(r"&?[\w=?-]+", span):
            words.add(word)
            # A parameter word written with its value: `pw=new` names pw=.
            if "=" in word:
                words.add(word[:word.index("=") + 1])
        words.add(span)
    return words


def missing(words, page):
    present = quoted(page)
    return [word for word in words if word not in present]


def gaps():
    """{page: the words it lacks}."""
    pages = {"wcp.md": wcp_words(), "command-mail.md": command_words(), "settings.md": config_keys()}
    result = {}
    for page, words in pages.items():
        lacking = missing(words, read("docs", page))
        if lacking:
            result[page] = lacking
    return result


def scenario_complete():
    found = gaps()
    if found:
        raise Failed("; ".join(f"docs/{page} lacks {', '.join(words)}" for page, words in found.items()))


def scenario_finds_gaps():
    """The check itself: a word only in prose, or only as part of a longer
    word, is not documented; one in backquotes is, also inside a form."""
    cases = [
        ("`&MemberCount(list)`", ["&MemberCount"], []),
        ("`&MemberCountBySubType(list)`", ["&MemberCount"], ["&MemberCount"]),
        ("the word subscribe in prose", ["subscribe"], ["subscribe"]),
        ("| `set <list> pw=<password>` |", ["set", "pw="], []),
        ("`userid=value`", ["userid=", "value"], ["value"]),
        ("`run <statement>`", ["run"], []),
        ("`?` or `help`", ["?", "help"], []),
        ("`MaxJobs` and `MaxJobsPerList`", ["MaxJobs", "MaxJob"], ["MaxJob"]),
    ]
    for page, words, wanted in cases:
        got = missing(words, page)
        if got != wanted:
            raise Failed(f"missing({words}) in {page!r} is {got}, not {wanted}")
    # The readers are found: a few keys that each route reads.
    keys = config_keys()
    for key in ("SmtpRecvPort", "HelpPageAddress", "DNSFallbackServer", "PgmAfter", "Relay", "DigestHdr"):
        if key not in keys:
            raise Failed(f"the key {key} was not found among the keys read")


def main():
    try:
        globals()["scenario_" + sys.argv[1]]()
    except Failed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)


main()
