// Failed writes as the rest of the system sees them: the calling thread's
// count and last error from the engine, and the console line that tells the
// administrator, limited so that a full disk costs one line a minute.
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "db/table.h"
#include "foundation/dates.h"
#include "foundation/display.h"
#include "xbase/xbase.h"

namespace {

constexpr int32_t kReportEverySeconds = 60;

std::mutex report_mutex;
std::map<std::pair<std::string, int>, int32_t> last_reports;

}  // namespace

uint64_t tovel_Table::WriteFailuresOfThisThread() { return xbase::write_failures(); }

bool tovel_Table::LastWriteFailureWasNoSpace() {
  const int error = xbase::last_write_error();
  return error == ENOSPC || error == EDQUOT;
}

void tovel_Table::ReportWriteFailure(const S& TableName, const S& What) {
  const int error = xbase::last_write_error();
  const int32_t now = seconds_since_1970();
  {
    std::lock_guard<std::mutex> guard(report_mutex);
    auto [last, first] = last_reports.try_emplace({TableName, error}, now);
    if (!first && now - last->second < kReportEverySeconds && now >= last->second) return;
    last->second = now;
  }
  const std::string reason = error != 0 ? std::strerror(error) : "the storage refused the change";
  DisplayMessage("Unable to write table " + TableName + " (" + What + "): " + reason);
}
