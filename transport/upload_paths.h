// The variables of a multipart request while its files are put in place: one mutable copy,
// unfolded only as far as the paths reach, so that placing files at any number of paths
// takes time linear in the paths and the variables together.
//
//   UploadPlacer placer(params.variables);
//   if (auto f = placer.place(upload, key, "variables.list.0")) ... fail with *f
//   params.variables = placer.take();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graph/runtime/json_value.h"

namespace transport {

// A failed multipart request: the status to answer with (0 when none is set explicitly,
// which means 200) and the single error message.
struct MultipartFailure {
  int status = 422;
  std::string message;
};

class UploadPlacer {
 public:
  explicit UploadPlacer(const graph::runtime::JsonValue& variables);
  ~UploadPlacer();
  UploadPlacer(const UploadPlacer&) = delete;
  UploadPlacer& operator=(const UploadPlacer&) = delete;

  // Replaces the value at `path` ("variables.a.0.b") by `upload`. The segments after the
  // first name object members or, when numeric, list indexes; the last may add a member.
  // Failures: a path without the "variables." prefix, a path that reaches a missing value,
  // and a path that does not fit the values it crosses (a name on a list, an index on an
  // object or out of range: "internal system error").
  std::optional<MultipartFailure> place(const graph::runtime::JsonValue& upload, std::string_view key,
                                        std::string_view path);

  // The variables with every file in place; the placer is empty afterwards.
  graph::runtime::JsonValue take();

 private:
  struct Node;
  std::unique_ptr<Node> root_;
};

}  // namespace transport
