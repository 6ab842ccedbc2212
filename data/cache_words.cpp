// The command words of the e-mail command language: every accepted word,
// aliases and common misspellings included, with the command it stands for.
// The table is fixed; every build gives the same 69 entries.
#include <array>
#include <utility>

#include "data/cache.h"
#include "foundation/conversions.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"

namespace {

const str_constants_words& w = str.words;

// Words that stand for another command, in the order the table is filled.
const std::array<std::pair<const char*, const std::string*>, 19> kAliases = {{
    {"sub", &w.subscribe}, {"suscribe", &w.subscribe}, {"join", &w.subscribe}, {"on", &w.subscribe},
    {"signon", &w.subscribe}, {"uns", &w.unsubscribe}, {"unsub", &w.unsubscribe},
    {"unsubcribe", &w.unsubscribe}, {"unsuscribe", &w.unsubscribe}, {"signoff", &w.unsubscribe},
    {"leave", &w.unsubscribe}, {"remove", &w.unsubscribe}, {"off", &w.unsubscribe},
    {"textdigest", &w.digest}, {"mime", &w.mimedigest}, {"bye", &w.goodbye}, {"logon", &w.login},
    {"list", &w.lists}, {"delete", &w.del},
}};

// Words that stand for themselves, in the order the table is filled.
const std::array<const std::string*, 50> kCommands = {
    &w.subscribe, &w.unsubscribe, &w.review,     &w.full,     &w.names,       &w.held,
    &w.private_,  &w.expired,     &w.stats,      &w.set,      &w.mail,        &w.nomail,
    &w.digest,    &w.mimedigest,  &w.index,      &w.ack,      &w.noack,       &w.repro,
    &w.norepro,   &w.get,         &w.hello,      &w.goodbye,  &w.become,      &w.quiet,
    &w.login,     &w.confirm,     &w.query,      &w.all,      &w.unhold,      &w.report,
    &w.nochart,   &w.lists,       &w.purge,      &w.which,    &w.search,      &w.help,
    &w.info,      &w.approve,     &w.reject,     &w.time,     &w.resubmit,    &w.member,
    &w.moderate,  &w.send,        &w.end,        &w.add,      &w.onehello,    &w.oneconfirm,
    &w.sendconfirm, &w.del};

// Parameter prefixes, recognised without an entry, in the order they are tested.
const std::array<const std::string*, 5> kPrefixes = {&w.pw_eq, &w.oldpw_eq, &w.email_eq, &w.userid_eq,
                                                     &w.comment_eq};

}  // namespace

tovel_result tovel_Cache::refreshCommandWords() {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::CommandWordsLock));
  CommandWords.clear();
  for (const auto& [word, command] : kAliases) CommandWords[word] = {*command, w.english};
  for (const std::string* command : kCommands) CommandWords[*command] = {*command, w.english};
  return tovel_success;
}

tovel_result tovel_Cache::CommandWordLookup(const std::string& word, std::string& command,
                                            std::string& language) {
  semaphore_lock guard(bank_lock(&tovel_Semaphores::CommandWordsLock));
  const std::string lowered = ToLowerCase(word);
  auto entry = CommandWords.find(lowered);
  if (entry != CommandWords.end()) {
    command = entry->second.first;
    language = entry->second.second;
    return tovel_success;
  }
  for (const std::string* prefix : kPrefixes) {
    if (word.size() > prefix->size() && lowered.compare(0, prefix->size(), *prefix) == 0) {
      command = *prefix;
      language = w.english;
      return tovel_success;
    }
  }
  command.clear();
  language.clear();
  return tovel_failure;
}
