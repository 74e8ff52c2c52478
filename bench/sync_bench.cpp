// `zorvik sync` of a user list of 1,000 ringtones against the development server, warm (the list
// is already stored, so every run merges the same 1,000 rows again), as one whole process per
// run, start-up included.
//
// Peer: curl fetching the same list from the same server with a token of its own, piped into the
// sqlite3 command line upserting the same fields of the same rows into a table keyed by the
// ringtone id (one process pair per run). Each iteration runs ours, the same command for a user
// whose list is empty (empty_list_ms and empty_list_cpu_ms: what start-up, sign-in and shut-down
// cost alone) and the peer in turn. time_vs_peer is the median of the iterations' ratios of our
// wall time over the peer's (1.0 means as fast, below 1.0 ahead), cpu_vs_peer the same for the
// processes' CPU time, each with its quartiles (_q1, _q3). The peer runs when curl and sqlite3
// are on PATH.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/BenchSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kListSize = 1000;
constexpr int kFirstAddedID = 100000;

// One word for the shell, whatever the text holds.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// Adds kListSize ringtones to the catalogue and to every user's list, in the server's own file.
bool addRingtonesToEveryList(const fs::path& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_busy_timeout(db, 5000);
  const std::string sql =
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
      std::to_string(kListSize) +
      ") INSERT INTO ringtones (id, song_id, title, artist, genre, duration, filesize, "
      "created_at) SELECT " +
      std::to_string(kFirstAddedID) +
      " + i, 5000 + i, 'Bench Tune ' || i, 'Bench Band ' || (i % 37), 'Pop', 10 + i % 20, "
      "200000 + i, 0 FROM n;"
      "INSERT INTO user_ringtones (user_id, ringtone_id, added_at) SELECT u.id, r.id, r.id "
      "FROM users u, ringtones r WHERE r.id >= " +
      std::to_string(kFirstAddedID) +
      ";"
      "COMMIT;";
  bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// A server with the list, a home where `zorvik sync` has stored it once, and the peer's table.
struct SyncSetup {
  // The peer signs in as a device of its own.
  bench::BenchServer server{"zorvik-sync-bench", "SYNC-BENCH-PEER"};
  std::string ours;
  std::string emptyList;
  std::string peer;
  std::string error = server.error();

  SyncSetup() {
    if (!error.empty()) return;
    const std::string folder = server.folder().string();
    const std::string origin = server.origin();
    auto sync = [&](const std::string& home) {
      return "ZORVIK_HOME=" + quoted(folder + "/" + home) + " " + quoted(bench::zorvikPath()) +
             " --server " + origin + " --gif-server " + origin +
             // Every service of the run is the local server: nothing leaves the machine.
             " --analytics-server " + origin + " --container-server " + origin + " --push-server " +
             origin + " --kit-server " + origin + " sync >/dev/null 2>&1";
    };
    ours = sync("home");
    emptyList = sync("empty-home");
    // The first run signs the device in; the list is added after it, so every user has it.
    if (std::system(ours.c_str()) != 0) {
      error = "zorvik sync failed (" + bench::zorvikPath() + ")";
      return;
    }
    if (!addRingtonesToEveryList(server.databasePath())) {
      error = "could not add the list";
      return;
    }
    // Stores the list: the timed runs find it there. A device signed in after the list was
    // added has none.
    if (std::system(ours.c_str()) != 0 || std::system(emptyList.c_str()) != 0) {
      error = "zorvik sync failed with the list";
      return;
    }

    const std::string table = folder + "/peer.sqlite";
    const std::string schema =
        "CREATE TABLE ringtone (zv_pk INTEGER PRIMARY KEY AUTOINCREMENT, item_id INTEGER UNIQUE, "
        "title TEXT, artist TEXT, item_filesize REAL, item_duration REAL, imagePath TEXT, "
        "urlToCloudAudio TEXT, shortLinkURL TEXT, song_id INTEGER, isAccountRingtone INTEGER); "
        "PRAGMA journal_mode = WAL;";
    const std::string upsert =
        "INSERT INTO ringtone (item_id, title, artist, item_filesize, item_duration, imagePath, "
        "urlToCloudAudio, shortLinkURL, song_id, isAccountRingtone) SELECT "
        "json_extract(value, '$.id'), json_extract(value, '$.title'), "
        "json_extract(value, '$.artist'), json_extract(value, '$.fullsize'), "
        "json_extract(value, '$.duration'), json_extract(value, '$.logo'), "
        "json_extract(value, '$.url_m4r'), json_extract(value, '$.url_short'), "
        "json_extract(value, '$.song_id'), 1 "
        "FROM reply, json_each(reply.body, '$.data.items') WHERE true "
        "ON CONFLICT (item_id) DO UPDATE SET title = excluded.title, artist = excluded.artist, "
        "item_filesize = excluded.item_filesize, item_duration = excluded.item_duration, "
        "imagePath = coalesce(imagePath, excluded.imagePath), "
        "urlToCloudAudio = excluded.urlToCloudAudio, shortLinkURL = excluded.shortLinkURL, "
        "song_id = excluded.song_id, isAccountRingtone = 1;";
    if (std::system("command -v curl >/dev/null 2>&1 && command -v sqlite3 >/dev/null 2>&1") == 0 &&
        std::system(("sqlite3 " + quoted(table) + " " + quoted(schema) + " >/dev/null").c_str()) ==
            0) {
      peer = "curl -sf -H " + quoted("Authorization: Bearer " + server.accessToken()) + " " +
             quoted(origin + "api/v3/ringtones/user?offset=0&limit=" + std::to_string(kListSize)) +
             // The reply becomes the one row of a table: no separator of the ASCII mode occurs
             // in it.
             " | sqlite3 -cmd '.mode ascii' -cmd 'CREATE TEMP TABLE reply (body)' "
             "-cmd '.import /dev/stdin reply' " +
             quoted(table) + " " + quoted(upsert);
      // Stores the list once, as ours was.
      if (std::system(peer.c_str()) != 0) peer.clear();
    }
  }
};

void BM_ZorvikSyncThousandRingtonesWarm(benchmark::State& state) {
  SyncSetup setup;
  if (!setup.error.empty()) return state.SkipWithError(setup.error.c_str());
  std::vector<double> oursTime, oursCPU, emptyTime, emptyCPU;
  bench::Paired time, cpu;
  // The three commands run in turn in every iteration.
  for (auto _ : state) {
    auto ours = bench::runShell(setup.ours);
    if (!ours) return state.SkipWithError("zorvik sync failed");
    state.SetIterationTime(ours->seconds);
    oursTime.push_back(ours->seconds);
    oursCPU.push_back(ours->cpuSeconds);
    auto empty = bench::runShell(setup.emptyList);
    if (!empty) return state.SkipWithError("zorvik sync of an empty list failed");
    emptyTime.push_back(empty->seconds);
    emptyCPU.push_back(empty->cpuSeconds);
    if (setup.peer.empty()) continue;
    auto peer = bench::runShell(setup.peer);
    if (!peer) return state.SkipWithError("peer command failed");
    time.add(ours->seconds, peer->seconds);
    cpu.add(ours->cpuSeconds, peer->cpuSeconds);
  }
  // The machine is often shared: CPU time says what the work costs whatever the load.
  state.counters["cpu_ms"] = bench::median(oursCPU) * 1000.0;
  state.counters["empty_list_ms"] = bench::median(emptyTime) * 1000.0;
  state.counters["empty_list_cpu_ms"] = bench::median(emptyCPU) * 1000.0;
  if (time.empty()) return;
  state.counters["peer_ms"] = bench::median(time.peer) * 1000.0;
  state.counters["peer_cpu_ms"] = bench::median(cpu.peer) * 1000.0;
  time.reportRatio(state, "time_vs_peer");
  cpu.reportRatio(state, "cpu_vs_peer");
}
BENCHMARK(BM_ZorvikSyncThousandRingtonesWarm)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
