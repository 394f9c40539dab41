/*
 * Runs one prepared statement from binding to the last result. Arguments go into buffers owned by
 * the Statement, which is bound again only when needed, then executed. The first row is copied
 * into the Outcome if the caller wants one, otherwise the counts are taken. The remaining rows and
 * results are then read off. The same Statement buffers serve each result in turn, so a row must
 * be copied out before the next fetch or result binding.
 */
#include "pkg/database/statement_run.h"

#include <string>

#include <fmt/format.h>

#include "pkg/database/error_codes.h"

namespace database {
namespace {

// Puts the arguments into the statement's parameter buffers. Returns whether the client must
// bind them anew: on the first execution, when the kind of an argument changed, or when a
// buffer moved.
bool setParams(Statement& stmt, std::span<const Arg> args) {
  // A cleared flag means that the last bind or execution did not succeed, so the client must bind
  // even if nothing below differs.
  bool rebind = !stmt.paramsBound;
  // The vectors are resized only when the argument count changes. Between executions their
  // elements therefore keep their addresses, which the bindings point to.
  if (stmt.params.size() != args.size()) {
    stmt.params.assign(args.size(), MYSQL_BIND{});
    stmt.paramIntegers.assign(args.size(), 0);
    stmt.paramDoubles.assign(args.size(), 0);
    stmt.paramLengths.assign(args.size(), 0);
    stmt.paramTexts.assign(args.size(), std::string());
    rebind = true;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    MYSQL_BIND& b = stmt.params[i];
    const Arg& arg = args[i];
    enum_field_types type = MYSQL_TYPE_STRING;
    my_bool isUnsigned = 0;
    void* buffer = nullptr;
    unsigned long length = 0;
    if (arg.isNull()) {
      type = MYSQL_TYPE_NULL;
    } else if (const std::int64_t* v = arg.int64()) {
      type = MYSQL_TYPE_LONGLONG;
      stmt.paramIntegers[i] = *v;
      buffer = &stmt.paramIntegers[i];
    } else if (const std::uint64_t* u = arg.uint64()) {
      type = MYSQL_TYPE_LONGLONG;
      isUnsigned = 1;
      // The cast keeps the bits, so the largest uint64 is stored as -1; the unsigned flag makes it
      // read back as the original value.
      stmt.paramIntegers[i] = static_cast<std::int64_t>(*u);
      buffer = &stmt.paramIntegers[i];
    } else if (const double* d = arg.float64()) {
      type = MYSQL_TYPE_DOUBLE;
      stmt.paramDoubles[i] = *d;
      buffer = &stmt.paramDoubles[i];
    } else {
      std::string_view text = *arg.text();
      if (text.size() <= kParamCopyBytes) {
        // The copy keeps its place while the texts fit its capacity, and so does the binding.
        std::string& copy = stmt.paramTexts[i];
        // Going from 10 to 200 characters may reallocate the string. Its data pointer then differs
        // from the bound one, and the comparison below asks for a new binding.
        copy.assign(text);
        buffer = copy.data();
      } else {
        // Long text is not copied, so the caller's memory must stay valid until the execution is
        // over. The cast only satisfies the type of the field; the client reads parameters.
        buffer = const_cast<char*>(text.data());
      }
      length = static_cast<unsigned long>(text.size());
      stmt.paramLengths[i] = length;
    }
    // Compares with the previous call's binding, still held in b, so this must come before the
    // assignments. A changed length alone needs no new binding.
    if (b.buffer_type != type || b.is_unsigned != isUnsigned || b.buffer != buffer) rebind = true;
    b.buffer_type = type;
    b.is_unsigned = isUnsigned;
    b.buffer = buffer;
    // The client reads a text's length through `length` at each execution.
    b.buffer_length = length;
    b.length = type == MYSQL_TYPE_STRING ? &stmt.paramLengths[i] : nullptr;
  }
  return rebind;
}

// Binds every result column: DOUBLE and FLOAT as numbers, everything else as text into a
// small buffer (the client converts numbers and dates to their text form).
void bindResults(Statement& stmt, const MYSQL_FIELD* fields, unsigned count) {
  // Every vector gets its full size before the loop takes addresses into it; growing one later
  // would leave the bindings dangling.
  stmt.results.assign(count, MYSQL_BIND{});
  stmt.lengths.assign(count, 0);
  stmt.nulls.assign(count, 0);
  stmt.truncated.assign(count, 0);
  stmt.doubles.assign(count, 0);
  stmt.floats.assign(count, 0);
  stmt.texts.resize(count);
  for (unsigned i = 0; i < count; ++i) {
    MYSQL_BIND& b = stmt.results[i];
    b.is_null = &stmt.nulls[i];
    b.length = &stmt.lengths[i];
    b.error = &stmt.truncated[i];
    if (fields[i].type == MYSQL_TYPE_DOUBLE) {
      b.buffer_type = MYSQL_TYPE_DOUBLE;
      b.buffer = &stmt.doubles[i];
    } else if (fields[i].type == MYSQL_TYPE_FLOAT) {
      b.buffer_type = MYSQL_TYPE_FLOAT;
      b.buffer = &stmt.floats[i];
    } else {
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = stmt.texts[i].data();
      // A longer value is cut to this size, but its length entry still reports the full length,
      // which readRow uses to fetch it whole.
      b.buffer_length = kInlineBytes;
    }
  }
}


// Reads the rest of the current result and any further results, so that the connection is
// ready for the next statement.
errors::Error finishResults(Connection& conn, Statement& stmt) {
  MYSQL_STMT* h = stmt.handle;
  for (;;) {
    if (mysql_stmt_field_count(h) > 0) {
      int rc;
      // A truncated row is still a row, so the loop goes on; it ends with MYSQL_NO_DATA, or with 1
      // for an error.
      while ((rc = stmtFetch(conn.call(), h)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
      }
      if (rc == 1) return conn.statementError(h);
    }
    stmtFreeResult(conn.call(), h);
    if (!mysql_stmt_more_results(h)) return {};
    // Zero means another result is ready, a negative value that there is none, and a positive one
    // an error.
    int next = stmtNextResult(conn.call(), h);
    if (next > 0) return conn.statementError(h);
    if (next < 0) return {};
    // The next result may have other columns, so the buffers are laid out again for it.
    if (mysql_stmt_field_count(h) > 0) bindResults(stmt, mariadb_stmt_fetch_fields(h), mysql_stmt_field_count(h));
    if (mysql_stmt_field_count(h) > 0 && mysql_stmt_bind_result(h, stmt.results.data()) != 0) {
      return conn.statementError(h);
    }
  }
}

// Copies the fetched row out of the statement's buffers.
errors::Error readRow(Connection& conn, Statement& stmt, const MYSQL_FIELD* fields, unsigned count,
                      Row& row) {
  std::vector<std::string> names;
  std::vector<Row::Cell> cells(count);
  names.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    names.emplace_back(fields[i].name, fields[i].name_length);
    Row::Cell& cell = cells[i];
    if (stmt.nulls[i]) continue;  // kNull
    const MYSQL_BIND& b = stmt.results[i];
    if (b.buffer_type == MYSQL_TYPE_DOUBLE) {
      cell.kind = Row::Cell::Kind::kDouble;
      cell.number = stmt.doubles[i];
    } else if (b.buffer_type == MYSQL_TYPE_FLOAT) {
      cell.kind = Row::Cell::Kind::kDouble;
      cell.number = stmt.floats[i];
    } else {
      cell.kind = Row::Cell::Kind::kText;
      unsigned long length = stmt.lengths[i];
      // A value of exactly 64 bytes fits the inline buffer; one of 65 takes the second fetch
      // below.
      if (length <= kInlineBytes) {
        cell.text.assign(stmt.texts[i].data(), length);
      } else {
        cell.text.resize(length);
        MYSQL_BIND whole{};
        unsigned long fetched = 0;
        my_bool isNull = 0;
        whole.buffer_type = MYSQL_TYPE_STRING;
        whole.buffer = cell.text.data();
        whole.buffer_length = length;
        whole.length = &fetched;
        whole.is_null = &isNull;
        // Fetches column i of the current row again from offset 0, which works only until the next
        // row is fetched.
        if (mysql_stmt_fetch_column(stmt.handle, &whole, i, 0) != 0) {
          return conn.statementError(stmt.handle);
        }
        cell.text.resize(std::min<unsigned long>(fetched, length));
      }
    }
  }
  row.setColumns(std::move(names), std::move(cells));
  return {};
}

}  // namespace

Outcome runStatement(Connection& conn, std::string_view query, std::span<const Arg> args, bool wantRow,
                     std::atomic<std::uint64_t>& prepares) {
  Outcome out;
  Statement* stmt = nullptr;
  // Runs at most twice: only a request to prepare again on the first attempt leads to another
  // round.
  for (int attempt = 0;; ++attempt) {
    auto prepared = conn.statement(query, prepares);
    if (prepared.err) {
      out.err = prepared.err;
      out.failedAt = FailedAt::kPrepare;
      return out;
    }
    stmt = prepared.value;
    // The client reads paramCount entries from the binding array, so the counts must match before
    // anything is bound.
    if (args.size() != stmt->paramCount) {
      out.err = errors::Error(fmt::format("sql: the statement takes {} arguments, {} given",
                                          stmt->paramCount, args.size()));
      out.failedAt = FailedAt::kPrepare;
      return out;
    }
    // setParams stands first in the condition because it must run on each execution, to store the
    // new values even when no binding follows.
    if (setParams(*stmt, args) && stmt->paramCount > 0) {
      // Cleared before binding, so that a failure here makes the next use of this statement bind
      // again.
      stmt->paramsBound = false;
      if (mysql_stmt_bind_param(stmt->handle, stmt->params.data()) != 0) {
        out.err = conn.statementError(stmt->handle);
        out.failedAt = FailedAt::kPrepare;
        return out;
      }
    }
    stmt->paramsBound = true;
    if (stmtExecute(conn.call(), stmt->handle) == 0) break;
    // Whatever the server kept of the parameters' types, the next execution sends them again.
    stmt->paramsBound = false;
    if (mysql_stmt_errno(stmt->handle) == kErrNeedReprepare && attempt == 0) {
      // The old statement is dropped from the connection, so stmt must not be used after this; the
      // next round obtains a new one.
      conn.forget(query);
      continue;
    }
    out.err = conn.statementError(stmt->handle);
    return out;
  }

  MYSQL_STMT* h = stmt->handle;
  unsigned count = mysql_stmt_field_count(h);
  if (!wantRow) {
    // The counts are taken before finishResults, which may move on to further results with counts
    // of their own.
    out.rowsAffected = mysql_stmt_affected_rows(h);
    out.lastInsertId = mysql_stmt_insert_id(h);
    if (count > 0) {
      bindResults(*stmt, mariadb_stmt_fetch_fields(h), count);
      if (mysql_stmt_bind_result(h, stmt->results.data()) != 0) {
        out.err = conn.statementError(h);
        return out;
      }
    }
    out.err = finishResults(conn, *stmt);
    return out;
  }

  // A statement without columns yields no row. That is reported inside the row, while out.err
  // stays empty because the statement itself succeeded.
  if (count == 0) {
    out.err = finishResults(conn, *stmt);
    if (!out.err) out.row = Row(errors::Error(std::string(kErrNoRows)));
    return out;
  }
  const MYSQL_FIELD* fields = mariadb_stmt_fetch_fields(h);
  bindResults(*stmt, fields, count);
  if (mysql_stmt_bind_result(h, stmt->results.data()) != 0) {
    out.err = conn.statementError(h);
    return out;
  }
  int rc = stmtFetch(conn.call(), h);
  // Only 1 is an error. MYSQL_DATA_TRUNCATED means a value outgrew its inline buffer, and readRow
  // deals with that.
  if (rc == 1) {
    out.err = conn.statementError(h);
    return out;
  }
  if (rc == MYSQL_NO_DATA) {
    out.row = Row(errors::Error(std::string(kErrNoRows)));
  } else if (errors::Error err = readRow(conn, *stmt, fields, count, out.row)) {
    out.err = err;
    return out;
  }
  // The row is already copied, so its buffers may be overwritten. A failure in a later result
  // still sets out.err, even with the row filled in.
  out.err = finishResults(conn, *stmt);
  return out;
}

}  // namespace database
