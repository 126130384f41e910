// Holds an exclusive lock on a SQLite file, as another program might, and says
// "locked" once it holds it; lets go when its standard input closes.

#include <sqlite3.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) return 3;
  if (sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM sqlite_master;", nullptr,
                   nullptr, nullptr) != SQLITE_OK) {
    return 4;
  }
  std::puts("locked");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  sqlite3_close(db);
  return 0;
}
