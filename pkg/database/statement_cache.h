// The prepared statements of one connection, keyed by their text, with the buffers their
// parameters and result columns are bound to.
#pragma once

#include <mysql.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace database {

// Text values up to this length are fetched straight into the statement's own buffers;
// longer ones are fetched again at their full length.
inline constexpr std::size_t kInlineBytes = 64;

// Text arguments up to this length are copied into the statement's own buffers, so that the
// next execution with arguments of the same kinds needs no new binding; longer ones are bound
// where the caller holds them.
inline constexpr std::size_t kParamCopyBytes = 256;

// One prepared statement with the buffers its parameters and result columns are bound to.
struct Statement {
  MYSQL_STMT* handle = nullptr;
  unsigned paramCount = 0;
  // The parameters as last bound. While their kinds and buffers stay the same, an execution
  // only rewrites the values in place: binding again would make the client send the
  // parameter types with the next execution and the server set them up again.
  std::vector<MYSQL_BIND> params;
  bool paramsBound = false;
  std::vector<std::int64_t> paramIntegers;  // also unsigned values, bit for bit
  std::vector<double> paramDoubles;
  std::vector<unsigned long> paramLengths;
  std::vector<std::string> paramTexts;
  std::vector<MYSQL_BIND> results;
  std::vector<unsigned long> lengths;
  std::vector<my_bool> nulls;
  std::vector<my_bool> truncated;
  std::vector<double> doubles;
  std::vector<float> floats;
  std::vector<std::array<char, kInlineBytes>> texts;

  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (handle) mysql_stmt_close(handle);
  }
};

class StatementCache {
 public:
  // A connection that has prepared this many different texts starts afresh.
  static constexpr std::size_t kMaxStatements = 256;

  Statement* find(std::string_view query) const {
    auto it = statements_.find(query);
    return it == statements_.end() ? nullptr : it->second.get();
  }
  Statement* add(std::string_view query, std::unique_ptr<Statement> stmt) {
    if (statements_.size() >= kMaxStatements) statements_.clear();
    Statement* raw = stmt.get();
    statements_.insert_or_assign(std::string(query), std::move(stmt));
    return raw;
  }
  void forget(std::string_view query) {
    if (auto it = statements_.find(query); it != statements_.end()) statements_.erase(it);
  }
  void clear() { statements_.clear(); }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> statements_;
};

}  // namespace database
