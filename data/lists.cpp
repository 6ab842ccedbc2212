// tovel_Lists: the columns, the create, load, update and delete of one list,
// and the list-settings cache in front of the table.
#include "data/lists.h"

#include "data/cache.h"
#include "data/name_cache.h"
#include "foundation/conversions.h"
#include "foundation/dates.h"
#include "foundation/debug.h"
#include "foundation/maphelpers.h"
#include "foundation/semaphores.h"
#include "foundation/vocab.h"

namespace {

const str_constants_lists& str_columns = str.lists;
const tovel_RowShape kListsShape{"lists", &tovel_Tablefields::lists, {TOVEL_LIST_COLUMNS(TOVEL_COLUMN_NAME)},
                                 tovel_Lists::kName, tovel_Lists::kCreatStamp};
static_assert(tovel_Lists::kColumnCount == 108, "the lists class carries 108 columns");

// The list password never reaches the trace.
const char kHiddenSecret[] = "XXXXX";

tovel_NameCache& list_cache() {
  static tovel_NameCache cache(&tovel_Semaphores::ListNameCacheLock, "List");
  return cache;
}

tovel_result refresh_list_dependencies() {
  return Cache != nullptr ? Cache->refreshListDependencies() : tovel_failure;
}

}  // namespace

tovel_result (*tovel_Lists::RefreshAfterChange)() = refresh_list_dependencies;
void (*tovel_Lists::BetweenReadAndSave)() = nullptr;

tovel_Lists::tovel_Lists() : row_(kListsShape) {}

tovel_Lists::~tovel_Lists() {
  close();
  if (!row_.row_changed()) return;
  tovel_result retval = RefreshAfterChange();
  tovel_assert(retval == tovel_success);
}

tovel_result tovel_Lists::open() { return row_.open(false); }

tovel_result tovel_Lists::close() { return row_.close(); }

tovel_result tovel_Lists::setName(const std::string& value) {
  row_.assign(kName, ToLowerCase(value));
  return tovel_success;
}

tovel_result tovel_Lists::setAll(const tovel_StringMap& Fields) {
  auto name = Fields.find(str.lists.Name);
  if (name != Fields.end() && !name->second.empty()) setName(name->second);
  tovel_StringMap others = Fields;
  others.erase(str.lists.Name);
  row_.set_all(others, true);
  return tovel_success;
}

tovel_result tovel_Lists::getAll(tovel_StringMap& Fields) const {
  row_.get_all(Fields);
  return tovel_success;
}

tovel_result tovel_Lists::clear() {
  for (size_t column = 0; column < kColumnCount; ++column) row_.assign(column, "", false);
  row_.leave_row();
  return tovel_success;
}

const char tovel_Lists::kNameRule[] =
    "A list name is the local part of the list's addresses: 1 to 60 letters, digits and the characters "
    "! # $ % & ' * + - / = ? ^ _ ` { | } ~ and \".\", with no dot first, last or next to another.";

bool tovel_Lists::NameKeepsRule(const std::string& name) {
  // The Name column's width: a longer name would be stored cut.
  constexpr size_t kLongestName = 60;
  static const std::string kSigns = "!#$%&'*+-/=?^_`{|}~";
  if (name.empty() || name.size() > kLongestName) return false;
  if (name.front() == '.' || name.back() == '.' || name.find("..") != std::string::npos) return false;
  for (char c : name) {
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alphanumeric && c != '.' && kSigns.find(c) == std::string::npos) return false;
  }
  return true;
}

tovel_result tovel_Lists::VerifyFields() const {
  if (!getName().empty() && !getTopic().empty() && NameKeepsRule(getName())) return tovel_success;
  TOVEL_TRACE(getName().empty()            ? "listcreate verify failed: no name"
              : getTopic().empty()         ? "listcreate verify failed: no topic"
                                           : "listcreate verify failed: the name cannot be an address's local part");
  if (debug_trace_is_on.load(std::memory_order_relaxed)) {
    tovel_StringMap Fields;
    getAll(Fields);
    if (Fields.count(str.lists.SubPasswd) != 0) Fields[str.lists.SubPasswd] = kHiddenSecret;
    DebugDisplay(Fields);
  }
  return tovel_failure;
}

tovel_result tovel_Lists::createNew() {
  TOVEL_TRACE("Creating new list");
  if (VerifyFields() != tovel_success) return tovel_failure;
  setCreatStamp(tvl_time_and_date_now().format("%Y.%m.%d %H:%M:%S"));
  tovel_StringMap Fields;
  getAll(Fields);
  if (VerifyFields() != tovel_success) return tovel_failure;
  const uint64_t changes = list_cache().changes(getName());
  // A second row under a stored name would be found by lookups while the
  // cache served this one, and would claim the same addresses: refused.
  if (row_.insert_unique(Fields) != tovel_success) return tovel_failure;
  retrieve_failed_ = false;
  loaded_name_ = getName();
  CachedListNameSave(changes);
  return tovel_success;
}

tovel_result tovel_Lists::retrieveFromName() {
  const std::string name = getName();
  if (name.empty()) {
    row_.leave_row();
    retrieve_failed_ = true;
    return tovel_failure;
  }
  uint64_t changes = 0;
  if (CachedListNameLookup(name, changes) == tovel_success) {
    // The columns came from the cache: an update positions by name first.
    row_.leave_row();
    retrieve_failed_ = false;
    loaded_name_ = name;
    return tovel_success;
  }
  tovel_StringMap row;
  if (row_.find_row(str.lists.Name, name, row) != tovel_success) {
    retrieve_failed_ = true;
    return tovel_failure;
  }
  setAll(row);
  if (BetweenReadAndSave != nullptr) BetweenReadAndSave();
  CachedListNameSave(changes);
  row_.forget_changes();
  retrieve_failed_ = false;
  loaded_name_ = getName();
  return tovel_success;
}

tovel_result tovel_Lists::deleteFromName() {
  const std::string name = getName();
  if (name.empty()) {
    row_.leave_row();
    return tovel_failure;
  }
  if (row_.delete_by(str.lists.Name, name) != tovel_success) return tovel_failure;
  CachedListNameErase(name);
  return tovel_success;
}

tovel_result tovel_Lists::PositionDatabaseCursorToListName() {
  if (getName().empty()) {
    tovel_notice();
    return tovel_failure;
  }
  return row_.position_on_key();
}

void tovel_Lists::erase_names_of_update() {
  CachedListNameErase(getName());
  if (!loaded_name_.empty() && loaded_name_ != getName()) CachedListNameErase(loaded_name_);
}

tovel_result tovel_Lists::updateDatabase() {
  erase_names_of_update();
  if (retrieve_failed_) {
    TOVEL_TRACE("Update refused: the last retrieve of this lists object failed");
    return tovel_failure;
  }
  const tovel_result retval = write_row();
  // A lookup that missed while the row was being written may have read the
  // old settings; erasing again makes its save stale.
  erase_names_of_update();
  if (retval != tovel_success) return tovel_failure;
  loaded_name_ = getName();
  return tovel_success;
}

tovel_result tovel_Lists::write_row() {
  const bool renamed = !loaded_name_.empty() && loaded_name_ != getName();
  // The check for a live list of the new name and the write are one step for
  // every thread: two lists of one name would claim the same addresses.
  semaphore_lock guard(bank_lock(&tovel_Semaphores::TableLock));
  if (renamed && row_.key_taken(getName())) {
    TOVEL_TRACE("Update refused: a list named '" + getName() + "' already exists");
    return tovel_failure;
  }
  if (!row_.on_row()) {
    // A list renamed after a cache hit still stands under its old name.
    if ((renamed ? row_.position_on_key(loaded_name_) : PositionDatabaseCursorToListName()) != tovel_success)
      return tovel_failure;
  }
  // A rename half written still changes which names are lists.
  if (row_.changed(kName)) row_.mark_row_changed();
  return row_.write_changed();
}

tovel_result tovel_Lists::CachedListNameLookup(const std::string& ListName, uint64_t& changes_at_miss) {
  tovel_StringMap cached;
  if (!list_cache().lookup(ListName, cached, changes_at_miss)) return tovel_failure;
  // Loaded as setAll loads: every column counts as changed.
  setAll(cached);
  return tovel_success;
}

void tovel_Lists::CachedListNameSave(uint64_t changes_before) {
  tovel_StringMap Fields;
  getAll(Fields);
  list_cache().save(getName(), std::move(Fields), changes_before);
}

void tovel_Lists::CachedListNameErase(const std::string& ListName) { list_cache().erase(ListName); }

std::string tovel_Lists::getStats() { return list_cache().report(); }

void tovel_Lists::EmptyCacheForNewDatabase() { list_cache().reset(); }
