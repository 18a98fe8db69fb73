// For the tests only: runs the real zandrel, bbstool and zip binaries as child
// processes (never through a shell) against a sample BBS in a temporary directory.
//
//   root/home   HomeDir: zandrel.cfg, zandrel.log, timedate.dat, temp (directory)
//   root/bbs    the BBS made by `bbstool init`
//   root/files  the files of its file area FILES
//   root/up     upload lists
#ifndef ZANDREL_APP_END_TO_END_TESTING_H_
#define ZANDREL_APP_END_TO_END_TESTING_H_

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zandrel::testing {

namespace fs = std::filesystem;

constexpr const char* kBanner = "Zandrel v1.7a from Kelvo Software";
constexpr const char* kRunStartLine = "----- Zandrel v1.7a from Kelvo Software";

struct RunResult {
  int exit_code = -1;
  std::string console;  // standard output, CR removed
  std::string errors;   // standard error, CR removed
};

inline std::string BinPath(const std::string& name) { return std::string(ZANDREL_BIN_DIR) + "/" + name; }

// Host path to DOS path under the default drive map (C: is the host root).
inline std::string DosPath(const fs::path& host) {
  std::string dos = "C:" + host.string();
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void SetModificationTime(const fs::path& path, time_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline time_t ModificationTime(const fs::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtime;
}

// Lines of a text that may end in CR LF or LF; a last line end adds no empty line.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// What a child's standard input is.
enum class Input {
  kEmpty,    // /dev/null: every read meets the end at once
  kEndless,  // a pipe nobody writes to: a read waits until the child is gone
};

// A host user a child runs as.
struct ChildUser {
  uid_t uid;
  gid_t gid;
};

// Runs `program` with `args` in `cwd` with exactly the environment `env`, standard
// output and standard error captured apart, as `user` when given (the caller must be
// root). A child that has not ended after `timeout_seconds` is killed (exit code -1),
// so a child that waits for ever fails its test instead of hanging it.
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                            const fs::path& cwd, const std::vector<std::string>& env,
                            Input input = Input::kEmpty,
                            const std::optional<ChildUser>& user = std::nullopt,
                            int timeout_seconds = 30) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string dir = cwd.string();

  RunResult result;
  int out[2];
  int err[2];
  int in[2];
  if (pipe(out) != 0) return result;
  if (pipe(err) != 0) return result;
  if (input == Input::kEndless ? pipe(in) != 0 : (in[0] = open("/dev/null", O_RDONLY)) < 0) {
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    dup2(in[0], STDIN_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    close(in[0]);
    if (input == Input::kEndless) close(in[1]);
    if (user && (setgroups(0, nullptr) != 0 || setgid(user->gid) != 0 || setuid(user->uid) != 0)) {
      _exit(125);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(in[0]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  bool killed = false;
  // Both pipes are read until the child closes them, so neither fills up and stalls it.
  pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.console, &result.errors};
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const int ready = poll(streams, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(streams[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(streams[i].fd);
        streams[i].fd = -1;
      } else {
        texts[i]->append(buffer, static_cast<size_t>(n));
      }
    }
  }
  for (const pollfd& stream : streams) {
    if (stream.fd >= 0) close(stream.fd);
  }
  if (input == Input::kEndless) close(in[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::erase(result.console, '\r');
  std::erase(result.errors, '\r');
  return result;
}

// The host environment a child gets besides what a test sets: the time zone and the
// sanitizers' settings, so that file times and reports behave as in the test.
inline std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> env;
  for (const char* name : {"TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
  }
  return env;
}

// What a child run of zandrel is given.
struct ZandrelOptions {
  std::vector<std::string> args;
  bool extractor_on_path = true;  // ZANDREL_BIN_DIR on PATH
  std::optional<std::string> slbbs;  // unset: the fixture's BBS; "": no SLBBS at all
  Input input = Input::kEmpty;
  std::string program;  // the zandrel binary to run; empty: the build's
  std::optional<ChildUser> user;  // run as this user (see UnprivilegedUser)
  std::vector<std::string> env;  // more of its environment, NAME=value
  int timeout_seconds = 30;       // killed after that long
};

// A user without privileges that a test running as root can run zandrel as; none
// when the tests do not run as root, or when that user could not reach the build's
// programs (a checkout in a private folder, such as one mktemp -d made).
inline std::optional<ChildUser> UnprivilegedUser() {
  if (geteuid() != 0) return std::nullopt;
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) return std::nullopt;
  for (fs::path p = fs::absolute(BinPath("zandrel")); !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return std::nullopt;
    if (p == p.root_path()) break;
  }
  return ChildUser{nobody->pw_uid, nobody->pw_gid};
}

// What a test can see of a file: enough to tell that nothing changed it.
struct FileState {
  uintmax_t size;
  int64_t mtime_ns;
  mode_t mode;
  uid_t owner;
  auto operator<=>(const FileState&) const = default;
};
// Every entry under `dir` (symbolic links not followed), by path.
inline std::map<std::string, FileState> TreeState(const fs::path& dir) {
  std::map<std::string, FileState> state;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(dir, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    struct stat st {};
    if (lstat(it->path().c_str(), &st) != 0) continue;
    const uintmax_t size = S_ISREG(st.st_mode) ? static_cast<uintmax_t>(st.st_size) : 0;
    state[it->path().string()] = {size, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec,
                                  st.st_mode, st.st_uid};
  }
  return state;
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short: the BBS keeps a file area's path in 38 characters.
    char pattern[] = "/tmp/zaXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    bbs_ = root_ / "bbs";
    up_ = root_ / "up";
    fs::create_directories(home_);
    fs::create_directories(up_);
    now_ = time(nullptr);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  static std::string HostPathVariable(bool with_bin_dir) {
    return std::string("PATH=") + (with_bin_dir ? std::string(ZANDREL_BIN_DIR) + ":" : "") +
           "/usr/bin:/bin";
  }

  RunResult Bbstool(const std::vector<std::string>& args) {
    std::vector<std::string> env = InheritedEnvironment();
    env.push_back(HostPathVariable(false));
    env.insert(env.end(), drive_map_.begin(), drive_map_.end());
    return RunProgram(BinPath("bbstool"), args, root_, env);
  }

  // `bbstool init` of the fixture's BBS with the given options.
  void InitBbs(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"init", bbs_.string()};
    args.insert(args.end(), options.begin(), options.end());
    const RunResult r = Bbstool(args);
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }

  // The usual BBS: file area FILES (its files in root/files), subboard GENERAL.
  void InitStandardBbs(const std::vector<std::string>& more = {}) {
    fs::create_directories(AreaDir());
    std::vector<std::string> options = {"--file-area", "FILES=" + AreaDir().string(),
                                        "--subboard", "GENERAL"};
    options.insert(options.end(), more.begin(), more.end());
    InitBbs(options);
  }

  fs::path AreaDir() const { return root_ / "files"; }

  // An upload of area FILES modified `age` seconds before the test began (negative:
  // after it).
  void Upload(const std::string& name, const std::string& bytes, time_t age = 3600) {
    WriteFile(AreaDir() / name, bytes);
    SetModificationTime(AreaDir() / name, now_ - age);
  }

  void ExpectBbsClean() {
    const RunResult r = Bbstool({"check", bbs_.string()});
    EXPECT_EQ(r.exit_code, 0) << r.console;
  }

  RunResult Zandrel(const ZandrelOptions& options = {}) {
    const std::string program = options.program.empty() ? BinPath("zandrel") : options.program;
    return RunProgram(program, options.args, home_, ZandrelEnvironment(options), options.input,
                      options.user, options.timeout_seconds);
  }

  // A dry run with `options`, whatever arguments they held.
  RunResult ZandrelDryRun(ZandrelOptions options = {}) {
    options.args = {"--dry-run"};
    return Zandrel(options);
  }

  // The environment a zandrel run with `options` gets.
  std::vector<std::string> ZandrelEnvironment(const ZandrelOptions& options) const {
    std::vector<std::string> env = InheritedEnvironment();
    env.push_back(HostPathVariable(options.extractor_on_path));
    const std::string slbbs = options.slbbs.value_or(DosPath(bbs_));
    if (!slbbs.empty()) env.push_back("SLBBS=" + slbbs);
    env.insert(env.end(), drive_map_.begin(), drive_map_.end());
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
  }

  // Hands the fixture's whole tree to `user`, so that zandrel run as that user may
  // do everything a sysop's zandrel may.
  void HandTreeTo(const ChildUser& user) {
    ASSERT_EQ(lchown(root_.c_str(), user.uid, user.gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      ASSERT_EQ(lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
    }
  }

  // A run that must end normally and leave the BBS sound; answers its log messages.
  std::vector<std::string> RunNormally(const ZandrelOptions& options = {}) {
    const RunResult r = Zandrel(options);
    EXPECT_EQ(r.exit_code, 0) << r.console;
    // Quiet: nothing at all on a night without ERROR lines, else the banner and the
    // count (the extractor's own lines are for --verbose).
    const std::vector<std::string> messages = LastRunMessages();
    const auto errors = std::count_if(messages.begin(), messages.end(),
                                      [](const std::string& m) { return m.starts_with("ERROR"); });
    const auto infected = std::count_if(messages.begin(), messages.end(),
                                        [](const std::string& m) { return m.starts_with("INFECTED: "); });
    // ... and a caller's virus.
    std::vector<std::string> expected;
    if (errors > 0) {
      expected.push_back(std::to_string(errors) + (errors == 1 ? " ERROR line" : " ERROR lines") +
                         " written to ");
    }
    if (infected > 0) {
      expected.push_back(std::to_string(infected) + (infected == 1 ? " upload" : " uploads") +
                         " quarantined: ");
    }
    if (expected.empty()) {
      EXPECT_EQ(r.console, "");
    } else {
      const std::vector<std::string> console = SplitLines(r.console);
      EXPECT_EQ(console.size(), expected.size() + 1) << r.console;
      if (console.size() == expected.size() + 1) {
        EXPECT_EQ(console[0], kBanner);
        for (size_t i = 0; i < expected.size(); ++i) {
          EXPECT_TRUE(console[i + 1].starts_with(expected[i])) << console[i + 1];
        }
      }
    }
    EXPECT_EQ(r.errors, "");
    ExpectBbsClean();
    EXPECT_NE(LastRunSummary(), "") << "no summary line at the end of the log";
    return messages;
  }

  void WriteConfig(const std::string& text) { WriteFile(home_ / "zandrel.cfg", text); }

  // zandrel.cfg with one job: area FILES, the list root/up/LIST.TXT holding `lines`.
  void WriteJob(const std::vector<std::string>& lines, const std::string& subboard = "GENERAL",
                const std::string& area = "FILES") {
    std::string list;
    for (const std::string& l : lines) list += l + "\r\n";
    WriteFile(ListPath(), list);
    WriteConfig(area + " " + DosPath(ListPath()) + " " + subboard + "\r\n");
  }

  fs::path ListPath() const { return up_ / "LIST.TXT"; }
  // ListPath as zandrel.cfg's reader gives it: a DOS path in upper case.
  std::string UpperListPath() const {
    std::string list = DosPath(ListPath());
    for (char& ch : list) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return list;
  }

  // Makes the ZIP archive `archive` holding `members` (name, contents) with Info-ZIP.
  void MakeZip(const fs::path& archive, const std::vector<std::pair<std::string, std::string>>& members) {
    const fs::path stage = root_ / "stage";
    fs::remove_all(stage);
    fs::create_directories(stage);
    std::vector<std::string> args = {"-q", "-X", "-j", archive.string()};
    for (const auto& [name, contents] : members) {
      WriteFile(stage / name, contents);
      args.push_back((stage / name).string());
    }
    std::vector<std::string> env = InheritedEnvironment();
    env.push_back(HostPathVariable(false));
    const RunResult r = RunProgram("/usr/bin/zip", args, root_, env);
    ASSERT_EQ(r.exit_code, 0) << r.console;
  }

  // One message as `bbstool messages` shows it.
  struct PostedMessage {
    std::string from, to, subject;
    std::string date;  // "YYYY-MM-DD HH:MM"
    std::vector<std::string> text;
  };
  // The subboard's messages in base-wide order, parsed from `bbstool messages`:
  // "Message N ...", "  From: ", "  To: ", "  Subject: ", "  Date: ", ..., "  Text:"
  // and the text lines indented by four blanks.
  std::vector<PostedMessage> Messages(const std::string& subboard = "GENERAL") {
    std::vector<PostedMessage> messages;
    bool in_text = false;
    for (const std::string& line : SplitLines(MessageListing(subboard))) {
      if (line.starts_with("Message ")) {
        messages.emplace_back();
        in_text = false;
      } else if (messages.empty()) {
        continue;
      } else if (in_text && line.starts_with(kIndent)) {
        messages.back().text.push_back(line.substr(kIndent.size()));
      } else if (line.starts_with("  From: ")) {
        messages.back().from = line.substr(8);
      } else if (line.starts_with("  To: ")) {
        messages.back().to = line.substr(6);
      } else if (line.starts_with("  Subject: ")) {
        messages.back().subject = line.substr(11);
      } else if (line.starts_with("  Date: ")) {
        messages.back().date = line.substr(8);
      } else if (line == "  Text:") {
        in_text = true;
      }
    }
    return messages;
  }

  // The size in bytes (whole 128-byte units) and the extended description of the
  // entry `name` of area FILES, parsed from `bbstool files`: "NAME SIZE  DATE  DESC"
  // with the name padded to 12, then the extended description indented by four.
  uintmax_t EntrySize(const std::string& name) {
    const std::vector<std::string> lines = EntryLines(name);
    if (lines.empty()) return UINTMAX_MAX;
    return std::stoull(lines[0].substr(13));  // the column widens for large sizes
  }
  // The entry's UploadDate as "YYYY-MM-DD".
  std::string EntryDate(const std::string& name) {
    const std::vector<std::string> lines = EntryLines(name);
    return lines.empty() ? std::string() : lines[0].substr(25, 10);
  }
  std::vector<std::string> ExtendedDescription(const std::string& name) {
    std::vector<std::string> lines = EntryLines(name);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  // The entry's line and its extended description lines (indent removed).
  std::vector<std::string> EntryLines(const std::string& name) {
    std::string padded = name;
    padded.resize(12, ' ');
    std::vector<std::string> found;
    bool in_entry = false;
    for (const std::string& line : SplitLines(FileListing())) {
      if (in_entry && line.starts_with(kIndent)) {
        found.push_back(line.substr(kIndent.size()));
      } else {
        in_entry = line.starts_with(padded + " ");
        if (in_entry) found.push_back(line);
      }
    }
    EXPECT_FALSE(found.empty()) << "no entry " << name;
    return found;
  }
  static constexpr std::string_view kIndent = "    ";

  // How many entries of the name area FILES holds.
  int Entries(const std::string& name) {
    int count = 0;
    for (const std::string& line : SplitLines(FileListing())) {
      if (line.starts_with(name + " ")) ++count;
    }
    return count;
  }
  // How many lines of GENERAL's messages announce the file: its name in the
  // FILENAME line, followed by `after`.
  int Announcements(const std::string& name, const std::string& after = " ") {
    int count = 0;
    for (const auto& m : Messages()) {
      for (const std::string& line : m.text) {
        if (line.starts_with("\\lbFILENAME    :\\no " + name + after)) ++count;
      }
    }
    return count;
  }

  // `bbstool files` and `bbstool messages` of the fixture's BBS.
  std::string FileListing(const std::string& area = "FILES") {
    const RunResult r = Bbstool({"files", bbs_.string(), area, "--by-name"});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    return r.console;
  }
  std::string MessageListing(const std::string& subboard = "GENERAL") {
    const RunResult r = Bbstool({"messages", bbs_.string(), subboard});
    EXPECT_EQ(r.exit_code, 0) << r.console;
    return r.console;
  }

  std::vector<std::string> LogLines() const { return SplitLines(ReadFile(home_ / "zandrel.log")); }

  // The messages of the last run's log lines, time stamps removed, without the
  // summary line a run ends with (LastRunSummary).
  std::vector<std::string> LastRunMessages() const {
    std::vector<std::string> messages = LastRunLog();
    if (!messages.empty() && messages.back().starts_with(kSummaryStart)) messages.pop_back();
    return messages;
  }
  // The last run's summary line; empty when its log does not end with one.
  std::string LastRunSummary() const {
    const std::vector<std::string> messages = LastRunLog();
    return !messages.empty() && messages.back().starts_with(kSummaryStart) ? messages.back()
                                                                          : std::string();
  }
  static constexpr std::string_view kSummaryStart = "Run summary: ";
  std::vector<std::string> LastRunLog() const {
    const std::vector<std::string> lines = LogLines();
    size_t start = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == kRunStartLine) start = i + 1;
    }
    std::vector<std::string> messages;
    for (size_t i = start; i < lines.size(); ++i) messages.push_back(StripStamp(lines[i]));
    return messages;
  }

  // " 5-07-96  14:05  AREA: X" -> "AREA: X"; a line without that stamp is kept whole
  // behind a marker, so that a comparison shows it.
  static std::string StripStamp(const std::string& line) {
    const bool stamped = line.size() >= 17 && line[2] == line[5] &&
                         (line[2] == '-' || line[2] == '/') && line.compare(8, 2, "  ") == 0 &&
                         line[12] == ':' && line.compare(15, 2, "  ") == 0;
    return stamped ? line.substr(17) : "<unstamped> " + line;
  }

  fs::path root_, home_, bbs_, up_;
  time_t now_ = 0;  // when the test began
  // "ZANDREL_DRIVE_X=dir" settings for every zandrel and bbstool run; none: C: is "/".
  std::vector<std::string> drive_map_;
};

// The usual BBS, made before every test.
class StandardBbsTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    InitStandardBbs();
  }
};

}  // namespace zandrel::testing

#endif  // ZANDREL_APP_END_TO_END_TESTING_H_
