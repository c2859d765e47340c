/*
 * Streams a scan result through the JSON writer into the caller's string.
 */
#include "quillet/models/scan_result.h"

namespace pelmo::quillet {

Expected<Unit, std::string> quillet_output_to_json(const QuilletOutput& output, std::string& out) {
  json::Writer w(out);
  json::write_value(w, output);
  return Unit{};
}

}  // namespace pelmo::quillet
