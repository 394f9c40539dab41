// Writing values into the response.
//
// Marshalling writes while the result is computed: a marshaller is a function that writes
// exactly one JSON value into the JsonWriter it is given and says whether that value was
// null (`Written::Null`) or not. An enclosing object or list uses the answer for null
// propagation; see field_set.h.
//
//   Written _Staff_name(..., JsonWriter& w) { return marshalString(w, staff.Name); }
//
// Reading scalar argument values is the other direction: scalar_coercion.h coerces raw argument
// values (coerceString, coerceId, coerceInt, coerceBoolean and their optional forms).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/json_writer.h"

namespace graph::runtime {

// What a marshaller wrote: null, or a value.
enum class Written : bool { Null = false, Value = true };

inline bool isNull(Written w) { return w == Written::Null; }

// ---- Scalars to JSON --------------------------------------------------------------------------

inline Written writeNull(JsonWriter& w) {
  w.null();
  return Written::Null;
}

// String and ID are written as JSON strings ("" for an empty text).
inline Written marshalString(JsonWriter& w, std::string_view value) {
  w.string(value);
  return Written::Value;
}
inline Written marshalID(JsonWriter& w, std::string_view value) {
  w.string(value);
  return Written::Value;
}
inline Written marshalBoolean(JsonWriter& w, bool value) {
  w.boolean(value);
  return Written::Value;
}
inline Written marshalInt(JsonWriter& w, std::int64_t value) {
  w.int64(value);
  return Written::Value;
}

// An optional String: null when absent.
inline Written marshalOptionalString(JsonWriter& w, const std::optional<std::string>& value) {
  return value ? marshalString(w, *value) : writeNull(w);
}
inline Written marshalOptionalString(JsonWriter& w, const std::optional<std::string_view>& value) {
  return value ? marshalString(w, *value) : writeNull(w);
}

}  // namespace graph::runtime
