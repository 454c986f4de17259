// Fuzz target for what ipcctl reads from outside: a lock trace file (the reader,
// then the report and the timeline over what it let through) and the daemon's
// lock event batches.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "lock_protocol.h"
#include "lock_report.h"
#include "lock_trace.h"
#include "timeline_svg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  kvipc::LockTraceReader reader(in);
  kvipc::LockTraceHeader header;
  kvipc::LockReportBuilder report;
  kvipc::TimelineBuilder timeline;
  kvipc::LockEvent e;
  bool got = KV_SUCCEEDED(reader.ReadHeader(&header, nullptr));
  while (got && KV_SUCCEEDED(reader.Next(&e, &got, nullptr)) && got) {
    report.Add(e);
    timeline.Add(e);
  }
  kvipc::LockReport r = report.Finish();
  kvipc::LockReportText(r);
  kvipc::LockReportJson(r);
  if (timeline.Svg(r).size() > kvipc::kTimelineSvgBound) __builtin_trap();
  // The same bytes as a batch of events off the wire.
  std::vector<kvipc::LockEvent> events;
  kvipc::DecodeLockEvents(data, size, &events);
  return 0;
}
