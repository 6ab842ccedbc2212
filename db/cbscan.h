// The relation-scan frame of the xBase backend, shared by every operation
// that selects rows by a condition (private to db/).
#pragma once

#include "db/cbtable.h"
#include "db/tablefield.h"
#include "foundation/debug.h"
#include "foundation/display.h"
#include "foundation/stringmanip.h"
#include "xbase/index.h"
#include "xbase/relation.h"

// A key column and its value as the trace shows them; a password used as a
// key is shown as "XXXXX".
inline std::string pair_text(const std::string& name, const std::string& value) {
  return InQuotes(name) + "=" + InQuotes(TracedColumnValue(name, value));
}

// Makes the relation of a request (condition, order) and hands it to `use`,
// which positions and walks it; invalid when the engine refuses the condition.
template <class Use>
tovel_CodeBase_Table::scan_outcome tovel_CodeBase_Table::with_relation(const scan_request& request,
                                                                      Use use) {
  using xbase::Status;
  // A condition on a password column holds the password itself: the trace
  // names the search without showing it.
  if (request.trace)
    TOVEL_TRACE("  Search: " + (request.condition.find("Password") == std::string::npos
                                    ? InQuotes(request.condition)
                                    : std::string("a condition on a password (not shown)")));
  if (Table == nullptr || TableOrder == nullptr) return scan_outcome::invalid;
  xbase::Relation Relation(*TableOrder);
  Status cb_retval = Relation.set_query(request.condition);
  if (cb_retval != Status::ok) tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
  if (!Relation.valid()) {
    DisplayMessage(std::string("Skipping bad relation in tovel_CodeBase_Table::") + request.operation);
    tovel_notice();
    return scan_outcome::invalid;
  }
  CheckOptimizeable();
  if (Relation.set_sort("") != Status::ok)
    tovel_assertion_failed("cb_retval == r4success", __FILE__, __LINE__);
  if (request.order_always || !request.order_tag.empty()) select_tag(request.order_tag);
  Relation.skip_enable(true);
  return use(Relation);
}

template <class PerRow>
tovel_CodeBase_Table::scan_outcome tovel_CodeBase_Table::run_scan(semaphore_lock& guard,
                                                                 const scan_request& request,
                                                                 PerRow per_row) {
  return with_relation(request, [&](xbase::Relation& Relation) {
    return walk_relation(guard, request, Relation, per_row);
  });
}

template <class PerRow>
tovel_CodeBase_Table::scan_outcome tovel_CodeBase_Table::walk_relation(semaphore_lock& guard,
                                                                      const scan_request& request,
                                                                      xbase::Relation& Relation,
                                                                      PerRow per_row) {
  using xbase::Status;
  if ((request.backward ? Relation.bottom() : Relation.top()) != Status::ok)
    return scan_outcome::no_row;
  uint32_t counter = 0;
  uint32_t last_record = 0;
  while (!(request.backward ? Relation.bof() : Relation.eof())) {
    if (counter++ > UNLOCK_FREQUENCY) {
      if (request.relock) {
        guard.relock();
        ++ScanRelockCount;
      }
      counter = 0;
    }
    if (!per_row()) break;
    if (Relation.skip(request.backward ? -1 : 1) != Status::ok) {
      if (!(Relation.eof() || Relation.bof()))
        tovel_assertion_failed("Relation.eof()", __FILE__, __LINE__);
      break;
    }
    const uint32_t record = Table->recno();
    if (record == last_record) {
      const std::string text =
          std::string("Query loop due to possible database corruption.  Please shut down, run "
                      "dbupgrade and/or dbmemberidfix. [") +
          request.operation + "]";
      TOVEL_NOTIFY(text);
      tvl_notify_admin(text);
      break;
    }
    last_record = record;
  }
  return scan_outcome::walked;
}
