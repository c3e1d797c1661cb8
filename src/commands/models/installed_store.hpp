// The installed-models store: every statement on the installed_models table.
//
// Each operation is one Database::with_conn call, so its statements run with
// the connection lock held throughout and nothing else runs in between. Only
// insert_detected_models opens a transaction. Rows whose columns do not read
// as the expected type are skipped, as each operation states. Failures are
// the Database error of the failing statement or of a poisoned connection
// lock, unless an operation says otherwise. Any thread may call these
// functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "infra/result.hpp"
#include "types/model.hpp"

namespace zolvar {
class Database;
}

namespace zolvar::commands::models {

// Every readable row, in the table's own order; a row whose columns do not
// read is left out. Unreadable capabilities list as none, unreadable
// hardware requirements as the stored default (8, 5, 4, no GPU).
Result<std::vector<types::InstalledModel>> read_installed_models(Database& db);

// The columns of the compact listing.
struct InstalledSummary {
  std::string id;
  std::string name;
  uint64_t size_bytes = 0;
  std::optional<std::string> quantization;
};

// Every row ordered by name, with id, name, size and quantization. A row is
// skipped when id or name is not text, the size is not a non-negative
// integer, or the quantization is neither text nor NULL. Never fails: rows
// read before a failing step are kept; a failure to prepare gives none.
std::vector<InstalledSummary> read_installed_summaries(Database& db);

// local_path of the installed model `model_id`. nullopt when there is no row,
// the column is not text, or the statement fails; the only error is the
// database's poisoned-lock error.
Result<std::optional<std::string>> installed_model_path(Database& db, const std::string& model_id);

// Whether a row with this id exists.
Result<bool> is_model_installed(Database& db, const std::string& model_id);

// The id of the first row in the table's own order; nullopt when there is
// none, it is not text, or the store fails.
std::optional<std::string> first_installed_id(Database& db);

// Every registered id and path, read in one statement; a column that does
// not read as text is left out.
struct KnownModels {
  std::unordered_set<std::string> ids;
  std::unordered_set<std::string> paths;
};

// nullopt when the connection lock is unusable. A query that fails otherwise
// counts as an empty table.
std::optional<KnownModels> known_models(Database& db);

// The columns a full install writes.
struct InstalledRow {
  std::string id;
  std::string name;
  std::string version;
  std::string filename;
  std::string local_path;
  uint64_t size_bytes = 0;
  std::string description;
  std::string capabilities_json;
  std::string hardware_requirements_json;
  std::string release_date;
  std::string installed_at;
};

// Writes the row (INSERT OR REPLACE: a row with the same id is replaced),
// with an empty sha256.
Status replace_installed_row(Database& db, const InstalledRow& row);

// Sets version, capabilities and hardware requirements of the row `model_id`;
// no row is no error.
Status update_installed_metadata(Database& db, const std::string& model_id, const std::string& version,
                                 const std::string& capabilities_json, const std::string& hardware_requirements_json);

// Deletes the row; answers the number of rows removed (0 when there was none).
Result<int64_t> delete_installed_row(Database& db, const std::string& model_id);

// A model file found in the models folder.
struct DetectedModel {
  std::string id, name, file_name, path_text;
  int64_t size_bytes = 0;
};

// Inserts the files in one transaction (BEGIN IMMEDIATE ... COMMIT, rolled
// back when the commit fails; without the transaction when BEGIN fails) with
// version 1.0.0, description "Auto-detected model", the current time, format
// GGUF and quantization Q4_K_M. INSERT OR IGNORE: a row with the same id
// stays as it is. A failed insert is skipped and nothing is reported.
void insert_detected_models(Database& db, const std::vector<DetectedModel>& models);

}  // namespace zolvar::commands::models
