// Loads the configuration from the working directory, opens the database with InitDB and
// prints "connected to <database>". InitDB itself ends the process (status 2) when the
// database cannot be reached.
#include <cstdio>
#include <string>

#include "pkg/config/config.h"
#include "pkg/database/database.h"

int main() {
  config::Load();
  if (!config::Data) {
    std::fprintf(stderr, "probe: no configuration in the working directory\n");
    return 3;
  }
  database::InitDB();
  std::string name;
  if (errors::Error err = database::Handle->queryRow("SELECT DATABASE()").scan(&name)) {
    std::fprintf(stderr, "probe: %s\n", err.message().c_str());
    return 4;
  }
  std::printf("connected to %s\n", name.c_str());
  return 0;
}
