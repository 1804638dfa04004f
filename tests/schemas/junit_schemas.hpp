#pragma once
// The JUnit schemas the tests validate documents against: the project's own,
// always, and CI's two wherever the configured folder holds them. A clone on
// its own has only the first; nothing in the tests may need the others.

#include <filesystem>
#include <string>
#include <vector>

namespace junit_schemas {

struct Schema {
  std::string name;  // as messages and test names show it
  std::string path;
};

inline Schema own() { return {"junit.xsd", OWN_JUNIT_SCHEMA}; }

inline const std::vector<std::string>& ci_names() {
  static const std::vector<std::string> names{"junit-10.xsd", "junit-4.xsd"};
  return names;
}

inline std::string ci_path(const std::string& name) { return std::string(CI_JUNIT_SCHEMA_DIR) + "/" + name; }

inline bool present(const Schema& schema) { return std::filesystem::is_regular_file(schema.path); }

// Why a check against a CI schema did not run: it says where it was looked for.
inline std::string absence_note(const Schema& schema) {
  return "CI schema " + schema.name + " not found at " + schema.path +
         "; its checks are skipped (configure with -DSCENARIO_CI_JUNIT_SCHEMA_DIR=FOLDER to run them)";
}

// The own schema first, then the CI schemas that are present.
inline std::vector<Schema> available() {
  std::vector<Schema> schemas{own()};
  for (const std::string& name : ci_names())
    if (Schema ci{name, ci_path(name)}; present(ci)) schemas.push_back(std::move(ci));
  return schemas;
}

}  // namespace junit_schemas
