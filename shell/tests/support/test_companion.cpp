// A companion for the tests, one program for every behaviour they need. The shell starts
// its companion without arguments, so the behaviour is a list of steps in the file
// "companion-steps" beside the program, one a line; started with an argument, the program
// takes the steps from the file beside it that the argument names (a detached helper).
//
//   say:TEXT      TEXT and a line feed on standard output; "{pid}" in it is the process id
//   out:FILE      FILE's bytes on standard output, unchanged
//   err:FILE      FILE's bytes on standard error, unchanged
//   env:FILE      the environment as the program got it, one entry a line, into FILE
//                 (written whole through a rename, so a reader never sees half of it)
//   note:FILE     appends the process id and a line feed to FILE
//   touch:FILE    creates FILE
//   wait-for:FILE waits until FILE exists
//   sleep:MS      waits MS milliseconds
//   lock:FILE     takes the system's exclusive lock on FILE (made when missing) and holds it
//                 until the program ends, as another shell's installation would
//   detach:FILE   starts this program with the steps of FILE, sharing the output streams,
//                 so that it outlives a stop of this one (outside its process group on Linux)
//   wait          reads standard input to its end: runs until the shell lets go or ends it
//   exit:N        ends with exit code N; after the last step the code is 0
//
// FILE is a name beside the program. An unknown step ends the program with code 125, a
// helper that cannot be started with 124, a lock that cannot be taken with 123.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

namespace fs = std::filesystem;

fs::path own_path() {
#ifdef _WIN32
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
#else
  return fs::read_symlink("/proc/self/exe");
#endif
}

unsigned long own_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(std::FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
#ifdef _WIN32
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, entry, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, entry, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating NUL
    entries.push_back(std::move(text));
  }
  FreeEnvironmentStringsW(block);
#else
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
#endif
  return entries;
}

// `steps` is a file name beside the program.
bool start_detached(const std::string& steps) {
  const fs::path self = own_path();
#ifdef _WIN32
  // The helper inherits the standard handles; a stop ends only the process it names.
  std::wstring command = L"\"" + self.wstring() + L"\" " + fs::path(steps).wstring();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
#else
  // A session of its own takes it out of the companion's process group, which a stop ends.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = self.string(), argument = steps;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t helper = 0;
  const int error = posix_spawn(&helper, program.c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  return error == 0;
#endif
}

// Takes the system's lock on `file`, waiting for it; the handle stays open until the end.
bool hold_lock(const fs::path& file) {
#ifdef _WIN32
  const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED whole{};
  return handle != INVALID_HANDLE_VALUE &&
         LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
#else
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  return fd >= 0 && flock(fd, LOCK_EX) == 0;
#endif
}

// Runs one step; gives the exit code when the program is to end now.
std::optional<int> run(const std::string& step, const fs::path& here) {
  const std::size_t colon = step.find(':');
  const std::string verb = step.substr(0, colon);
  const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
  const fs::path file = here / value;
  if (verb == "say") {
    std::string text = value;
    if (const auto at = text.find("{pid}"); at != std::string::npos)
      text.replace(at, 5, std::to_string(own_id()));
    write(stdout, text + "\n");
  } else if (verb == "out" || verb == "err") {
    write(verb == "out" ? stdout : stderr, read_file(file));
  } else if (verb == "env") {
    fs::path partial = file;
    partial += ".partial";
    {
      std::ofstream out(partial, std::ios::binary);
      for (const std::string& entry : environment_entries()) out << entry << '\n';
    }
    fs::rename(partial, file);
  } else if (verb == "note") {
    std::ofstream(file, std::ios::binary | std::ios::app) << own_id() << '\n';
  } else if (verb == "touch") {
    std::ofstream{file};
  } else if (verb == "wait-for") {
    while (!fs::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } else if (verb == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(value)));
  } else if (verb == "lock") {
    if (!hold_lock(file)) return 123;
  } else if (verb == "detach") {
    if (!start_detached(value)) return 124;
  } else if (verb == "wait") {
    char buffer[4096];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  } else if (verb == "exit") {
    return std::stoi(value);
  } else {
    return 125;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as they are: no line-end translation on the way out.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const fs::path here = own_path().parent_path();
  std::ifstream steps(here / (argc > 1 ? argv[1] : "companion-steps"));
  for (std::string step; std::getline(steps, step);)
    if (auto end = run(step, here)) return *end;
  return 0;
}
