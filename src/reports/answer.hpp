// The members the launcher reads of a report's answer. An answer that cannot
// be read counts as one without members.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zev::reports {

struct ReportAnswer {
  // Only an integer that fits a signed 64-bit value.
  std::optional<int64_t> relato;
  std::optional<std::string> message;
  bool repetido = false;
};

ReportAnswer parse_report_answer(std::string_view body);

}  // namespace zev::reports
