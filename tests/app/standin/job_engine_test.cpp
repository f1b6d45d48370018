// The file-transfer job engine on a real file system in a temporary folder: what another local
// user can plant beside a target in a shared folder (a link or a file of theirs under the
// partial file's name) changes nothing of the receiver's, a partial file swapped midway is
// never renamed over the target, and a source that changes size while it is sent fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_engine.h"

using namespace standin::transfer;
using namespace std::chrono_literals;

namespace {

constexpr uid_t kOther = 65534;  // "nobody": the other user of a shared folder

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

std::vector<std::string> partials(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
  return out;
}

// The engine with its events collected; the source is this computer, the target a peer's
// tree (so one folder, the peer's home, plays the shared folder).
class Engine {
 public:
  explicit Engine(size_t chunk = 4096, std::chrono::milliseconds pause = 0ms)
      : root_(fs::temp_directory_path() / ("kr-jobs-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))),
        engine_([this](const std::string&, const std::string& text) { post(text); }, chunk, pause) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "src");
    peer_ = std::make_shared<PeerTree>(root_ / "peer", false, "demo");
    fs::create_directories(peer_->resolve("/home/demo"));
    ::chmod(peer_->resolve("/home/demo").c_str(), 01777);  // shared, as /tmp is
    engine_.open_session("s", {std::make_shared<LocalSide>((root_ / "src").string()), peer_, root_ / "last_jobs.json"});
  }
  ~Engine() {
    engine_.reset();
    fs::remove_all(root_);
  }
  fs::path src(const std::string& name) const { return root_ / "src" / name; }
  fs::path shared() const { return peer_->resolve("/home/demo"); }
  fs::path victim(const std::string& name) const { return root_ / "victim" / name; }
  JobEngine& engine() { return engine_; }

  void send(int id, const std::string& name) {
    engine_.send("s", id, src(name).string(), "/home/demo/" + name, 0, false, false);
  }
  // The job's last event: "job_done" or "job_error" (with its "err"); empty on a time-out.
  nlohmann::json end(int id, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m_);
    nlohmann::json found;
    cv_.wait_for(lock, limit, [&] {
      for (const auto& e : events_)
        if ((e["name"] == "job_done" || e["name"] == "job_error") && e["id"] == std::to_string(id)) found = e;
      return !found.is_null();
    });
    return found;
  }
  bool saw(const std::string& name, int id) {
    std::lock_guard lock(m_);
    for (const auto& e : events_)
      if (e["name"] == name && e.value("id", "") == std::to_string(id)) return true;
    return false;
  }

 private:
  void post(const std::string& text) {
    {
      std::lock_guard lock(m_);
      events_.push_back(nlohmann::json::parse(text));
    }
    cv_.notify_all();
  }
  static inline int count_ = 0;
  fs::path root_;
  std::shared_ptr<PeerTree> peer_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  JobEngine engine_;
};

}  // namespace

// What another user plants under the old fixed name "<target>.part" or under a partial file's
// own form: a link to one of the receiver's files, a file of their own (readable by them), a
// hard link. The job writes a partial file of its own, the target gets exactly the source, and
// the planted thing and the receiver's file are as they were.
TEST(JobEngine, PlantedPartialFilesChangeNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* what;
    const char* planted;  // the name beside the target
    bool link;            // a symbolic link to the receiver's file, else another user's file
  };
  const Case cases[] = {
      {"link under the fixed name", "report.txt.part", true},
      {"other user's file under the fixed name", "report.txt.part", false},
      {"link in the partial form", "report.txt.0badc0de.part", true},
      {"other user's file in the partial form", "report.txt.0badc0de.part", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    const std::string data(100000, 'x');
    spill(e.src("report.txt"), data);
    spill(e.victim("secrets"), "the receiver's own");
    const fs::path planted = e.shared() / c.planted;
    if (c.link) {
      fs::create_symlink(e.victim("secrets"), planted);
    } else {
      spill(planted, "planted");
      ASSERT_EQ(::chown(planted.c_str(), kOther, kOther), 0);
      ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
    }
    e.send(1, "report.txt");
    const auto end = e.end(1);
    ASSERT_EQ(end.value("name", ""), "job_done") << end.dump();
    EXPECT_EQ(slurp(e.shared() / "report.txt"), data);
    EXPECT_EQ(slurp(e.victim("secrets")), "the receiver's own");
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(planted));
    } else {
      EXPECT_EQ(slurp(planted), "planted");
    }
    // Only the planted name is left; the job's own partial file was renamed.
    EXPECT_EQ(partials(e.shared()), std::vector<std::string>{c.planted});
  }
}

// A resumed job takes up its own partial file and leaves one planted in the same form alone:
// the planted one is older, newer, a link or another user's, and the result is the source.
TEST(JobEngine, ResumeTakesOnlyItsOwnPartialFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ::umask(022);
  Engine e;
  std::string data;
  for (int i = 0; i < 200000; ++i) data += char('a' + i % 26);
  spill(e.src("big.bin"), data);
  spill(e.victim("secrets"), "the receiver's own");
  // A half-received file of this user's, as a cut-off job leaves it.
  spill(e.shared() / "big.bin.1234abcd.part", data.substr(0, 50000));
  // Newer ones another user planted in the same form.
  std::this_thread::sleep_for(20ms);
  spill(e.shared() / "big.bin.99999999.part", "planted");
  ASSERT_EQ(::chown((e.shared() / "big.bin.99999999.part").c_str(), kOther, kOther), 0);
  fs::create_symlink(e.victim("secrets"), e.shared() / "big.bin.aaaaaaaa.part");

  e.engine().send("s", 7, e.src("big.bin").string(), "/home/demo/big.bin", 0, false, false, true);
  e.engine().resume("s", 7);
  const auto end = e.end(7);
  ASSERT_EQ(end.value("name", ""), "job_done") << end.dump();
  EXPECT_EQ(slurp(e.shared() / "big.bin"), data);
  EXPECT_EQ(slurp(e.victim("secrets")), "the receiver's own");
  EXPECT_EQ(slurp(e.shared() / "big.bin.99999999.part"), "planted");
  EXPECT_FALSE(fs::exists(e.shared() / "big.bin.1234abcd.part"));
  struct stat st{};
  ASSERT_EQ(::stat((e.shared() / "big.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A partial file renamed away and replaced by another user's midway is never renamed over the
// target: the job reports the refusal and the target does not appear.
TEST(JobEngine, SwappedPartialFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Engine e(4096, 20ms);
  spill(e.src("doc.txt"), std::string(4096 * 40, 'd'));
  e.send(3, "doc.txt");
  std::vector<std::string> own;
  for (int i = 0; i < 500 && (own = partials(e.shared())).empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(own.size(), 1u);
  const fs::path part = e.shared() / own[0];
  // The partial file is mode 0600 while it grows.
  struct stat st{};
  ASSERT_EQ(::stat(part.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::rename(part, e.shared() / "moved-away");
  spill(part, "planted");
  ASSERT_EQ(::chown(part.c_str(), kOther, kOther), 0);
  const auto end = e.end(3);
  ASSERT_EQ(end.value("name", ""), "job_error") << end.dump();
  EXPECT_EQ(end.value("err", ""), "Refused to finish doc.txt: its partial file was replaced");
  EXPECT_FALSE(fs::exists(e.shared() / "doc.txt"));
  EXPECT_EQ(slurp(part), "planted");
}

// A source that gets shorter or longer while it is sent fails its job, and leaves neither a
// target nor a partial file; one that keeps its size finishes.
TEST(JobEngine, SourceChangingSizeFails) {
  struct Case {
    const char* what;
    int change;  // bytes cut (-) or added (+) midway
  };
  for (const Case c : {Case{"shorter", -100000}, Case{"longer", 100000}, Case{"unchanged", 0}}) {
    SCOPED_TRACE(c.what);
    Engine e(4096, 10ms);
    const size_t size = 4096 * 50;
    spill(e.src("grow.bin"), std::string(size, 'g'));
    e.send(5, "grow.bin");
    for (int i = 0; i < 500 && !e.saw("job_progress", 5); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(e.saw("job_progress", 5));
    if (c.change != 0) {
      ASSERT_EQ(::truncate(e.src("grow.bin").c_str(), off_t(size) + c.change), 0);
    }
    const auto end = e.end(5);
    if (c.change == 0) {
      ASSERT_EQ(end.value("name", ""), "job_done") << end.dump();
      EXPECT_EQ(fs::file_size(e.shared() / "grow.bin"), size);
      continue;
    }
    ASSERT_EQ(end.value("name", ""), "job_error") << end.dump();
    EXPECT_EQ(end.value("err", ""), "The file changed size while it was sent");
    EXPECT_FALSE(fs::exists(e.shared() / "grow.bin"));
    EXPECT_TRUE(partials(e.shared()).empty());
  }
}
