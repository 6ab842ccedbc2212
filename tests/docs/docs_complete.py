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
#     str.config name, a string literal or a named constant); and, in its
#     sections of list and member columns, a row for every column of the
#     lists and members tables (db/table_definitions.cpp), typed T/F for each
#     logical column, and naming every value of each enumerated column. The
#     values come from the code's own tables where it has one (the column
#     values of foundation/fieldvalues.cpp, the Security words the code
#     compares with, the delivery-notice codes of Transact), else from the
#     list below.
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


# Enumerated columns whose values the code keeps in no table of its own:
# stored-only words and the numbered choices.
FIXED_VALUES = {
    "lists": {
        "ActSuspect": ["none", "remove", "nomail", "notify_admin"],
        "ActBouncng": ["none", "remove", "nomail", "notify_admin"],
        "NameReqd": ["0", "1", "2"],
        "PasswdReqd": ["0", "1", "2"],
        "ConfUnsub": ["0", "1", "2"],
        "ReviewPerm": ["0", "1", "2"],
        "PostPass": ["0", "1", "2"],
    },
    "members": {},
}
# The headings of the column sections of docs/settings.md, by table.
COLUMN_SECTIONS = {"lists": "## List columns", "members": "## Member columns"}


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


def table_columns(table):
    """[(column, is logical)] of one table's definition, in column order."""
    body = re.search(r"\b" + table + r"_table_fields\[\] = \{(.*?)\n\};", read("db", "table_definitions.cpp"), re.S)
    if body is None:
        raise Failed(f"no {table}_table_fields in db/table_definitions.cpp")
    return [(name, kind == "LOGICAL") for name, kind in re.findall(r'\{"(\w+)", DATATYPE_(\w+),', body.group(1))]


def enumerations():
    """{table: {column: [values]}}, read from the code where it keeps them."""
    values = read("foundation", "fieldvalues.cpp")

    def constants(prefix):
        return re.findall(r"const std::string " + prefix + r'_\w+ TOVEL_EARLY = "(\w+)";', values)

    security = set(constants("ListSecurity"))
    for path in code_files():
        security.update(re.findall(r'getSecurity\(\) == "(\w+)"', read(path)))
    transact = re.findall(r"\{'(\w)', (?:true|false),", read("outgoing", "send_job_completion.cpp"))
    found = {
        "lists": {"Moderated": constants("Moderated"), "Security": sorted(security), "Transact": transact},
        "members": {"MemberType": constants("MemberType"), "SubType": constants("SubType")},
    }
    for table, columns in found.items():
        for column, words in columns.items():
            if len(words) < 2:
                raise Failed(f"the values of {table}.{column} were not found where they were")
        columns.update(FIXED_VALUES[table])
    return found


def section(page, heading):
    """The text of one "## " section of a page, without its heading."""
    start = page.find(heading + "\n")
    if start < 0:
        return ""
    rest = page[start + len(heading) + 1:]
    end = rest.find("\n## ")
    return rest if end < 0 else rest[:end]


def column_rows(text):
    """column -> (the words in backquotes of its table row, its type cell)."""
    rows = {}
    for line in text.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 2:
            continue
        for name in re.findall(r"`(\w+)`", cells[0]):
            rows[name] = (quoted(line), cells[1])
    return rows


def column_gaps(page, columns, values):
    """What the column table of one section lacks: missing rows, logical
    columns not typed T/F, and enumerated values not named in their row."""
    rows = column_rows(page)
    lacking = []
    for column, logical in columns:
        if column not in rows:
            lacking.append(f"a row for {column}")
            continue
        words, kind = rows[column]
        if logical and kind != "T/F":
            lacking.append(f"the type T/F of {column}")
        lacking += [f"the value {value} of {column}" for value in values.get(column, []) if value not in words]
    return lacking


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
    settings = read("docs", "settings.md")
    for table, values in enumerations().items():
        lacking = column_gaps(section(settings, COLUMN_SECTIONS[table]), table_columns(table), values)
        if lacking:
            result.setdefault("settings.md", []).extend(f"{table}: {gap}" for gap in lacking)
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
    # The column tables: a value outside backquotes or in another row is not
    # named; a row naming several columns serves each.
    page = ("| `Moderated` | text | Empty, `all` or number. |\n"
            "| `Security` | text | `closed`, `number` |\n"
            "| `NotifyAdd`, `NotifyDel` | T/F | Stored only. |\n"
            "| `Hidden` | number | the list is hidden |\n")
    columns = [("Moderated", False), ("Security", False), ("NotifyDel", True), ("Hidden", True), ("Child", True)]
    got = column_gaps(page, columns, {"Moderated": ["all", "number"], "Security": ["closed"]})
    wanted = ["the value number of Moderated", "the type T/F of Hidden", "a row for Child"]
    if got != wanted:
        raise Failed(f"column_gaps gave {got}, not {wanted}")
    values = enumerations()
    for table, column, value in (("lists", "Moderated", "number"), ("lists", "Security", "closed"),
                                 ("lists", "Transact", "g"), ("members", "MemberType", "held"),
                                 ("members", "SubType", "mimedigest")):
        if value not in values[table][column]:
            raise Failed(f"the value {value} of {table}.{column} was not found in the code")
    if ("IsListAdm", True) not in table_columns("members") or ("Moderated", False) not in table_columns("lists"):
        raise Failed("the table definitions were not read")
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
