/*
 * Walks the body once as a JSON object and picks out three members, skipping the rest. A syntax
 * error anywhere, or text after the object, discards what was already read.
 */
#include "reports/answer.hpp"

#include "base/json.hpp"

namespace zev::reports {

ReportAnswer parse_report_answer(std::string_view body) {
  ReportAnswer a;
  try {
    json::Reader r(body);
    if (r.peek() != json::Kind::Object) return {};
    r.begin_object();
    std::string key;
    while (r.next_key(key)) {
      json::Kind k = r.peek();
      if (key == "relato") {
        // Cleared before the type check, so the last of a repeated key decides:
        // {"relato":7,"relato":"x"} ends with none.
        a.relato.reset();
        if (k == json::Kind::Number) {
          // raw_value has already moved r past the number, so a failed read_i64 on n costs only
          // this member.
          std::string_view raw = r.raw_value();
          try {
            json::Reader n(raw);
            a.relato = n.read_i64();
          } catch (const json::Error&) {
            // 12.5, 1e3 or out of range: not a report number
          }
          continue;
        }
      } else if (key == "message") {
        a.message.reset();
        if (k == json::Kind::String) {
          a.message = r.read_string();
          continue;
        }
      } else if (key == "repetido") {
        a.repetido = false;
        if (k == json::Kind::Bool) {
          a.repetido = r.read_bool();
          continue;
        }
      }
      r.skip_value();
    }
    r.expect_end();
  } catch (const json::Error&) {
    return {};
  }
  return a;
}

}  // namespace zev::reports
