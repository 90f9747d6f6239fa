#include <windows.h>

#include <array>
#include <atomic>
#include <cwchar>
#include <system_error>
#include <thread>

#include "process/launcher.hpp"
#include "system/system_error.hpp"
#include "system/unique_handle.hpp"
#include "system/utf8.hpp"

namespace vantorix::platform {
namespace {

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// Both ends start non-inheritable; the child's end is made inheritable and then passed in
// the launch's explicit handle list, so no other program the shell starts can get it.
Result<Pipe> make_pipe(bool child_reads) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail(last_os_error_text());
  Pipe pipe{UniqueHandle(read), UniqueHandle(write)};
  HANDLE child_end = child_reads ? read : write;
  if (!SetHandleInformation(child_end, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    return fail(last_os_error_text());
  return pipe;
}

// The job every launched program joins. It is never closed here: when the shell's process
// ends, for whatever reason, the system closes it and ends everything in it.
Result<HANDLE> kill_on_close_job() {
  static const Result<HANDLE> job = []() -> Result<HANDLE> {
    UniqueHandle created(CreateJobObjectW(nullptr, nullptr));
    if (!created) return fail(last_os_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
      return fail(last_os_error_text());
    return created.release();
  }();
  return job;
}

std::wstring wide(std::string_view text) {
  const std::u16string utf16 = utf8_to_utf16(text);
  return std::wstring(utf16.begin(), utf16.end());
}

// The name of NAME=value; names of the drive entries such as "=C:=C:\dir" begin with '='.
std::wstring_view entry_name(std::wstring_view entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The shell's environment with the request's variables set in order, as a Unicode block.
std::wstring environment_block(const LaunchRequest& request) {
  std::vector<std::wstring> entries;
  if (wchar_t* strings = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1)
      entries.emplace_back(entry);
    FreeEnvironmentStringsW(strings);
  }
  for (const auto& [name, value] : request.environment) {
    const std::wstring wide_name = wide(name);
    std::wstring entry = wide_name + L"=" + value;
    bool replaced = false;
    for (std::wstring& existing : entries) {
      if (same_name(entry_name(existing), wide_name)) {
        existing = entry;
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.push_back(std::move(entry));
  }
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block += L'\0';
  }
  block += L'\0';
  if (entries.empty()) block += L'\0';  // an empty block is two NULs too
  return block;
}

struct ProcessHandle {
  UniqueHandle process;
};

// What the two readers of one process share; the one that finishes last reports the end.
struct Pump {
  std::shared_ptr<ProcessHandle> process;
  ReportChannel reports;
  std::atomic<int> open_streams{2};
};

void report_end(Pump& pump) {
  HANDLE process = pump.process->process.get();
  DWORD code = 0;
  if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process, &code))
    pump.reports.send(ReportError{last_os_error_text()});
  else
    pump.reports.send(Terminated{static_cast<std::int32_t>(code), std::nullopt});
  pump.reports.close();
}

void send_line(ReportChannel& reports, bool is_stdout, std::string line) {
  if (is_stdout)
    reports.send(StdoutLine{std::move(line)});
  else
    reports.send(StderrLine{std::move(line)});
}

// Reads one stream to its end; the last stream to end awaits the process.
void read_stream(UniqueHandle pipe, bool is_stdout, std::shared_ptr<Pump> pump) {
  LineCutter cutter;
  std::array<char, 65536> buffer;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_BROKEN_PIPE)
        pump->reports.send(ReportError{os_error_text(static_cast<int>(error))});
      break;
    }
    // A zero-byte write by the child arrives as a successful zero-byte read, not an end.
    for (std::string& line : cutter.push({buffer.data(), got}))
      send_line(pump->reports, is_stdout, std::move(line));
  }
  if (auto rest = cutter.finish()) send_line(pump->reports, is_stdout, std::move(*rest));
  if (pump->open_streams.fetch_sub(1) == 1) report_end(*pump);
}

}  // namespace

struct ChildProcess::Impl {
  std::shared_ptr<ProcessHandle> process;
  UniqueHandle stdin_write;
  DWORD pid;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&&) noexcept = default;
ChildProcess::~ChildProcess() = default;

Status ChildProcess::kill() {
  HANDLE process = impl_->process->process.get();
  if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return {};
  if (!TerminateProcess(process, 1)) return fail(last_os_error_text());
  return {};
}

std::uint32_t ChildProcess::id() const {
  return impl_->pid;
}

Result<LaunchedProcess> launch(const LaunchRequest& request) {
  const Result<HANDLE> job = kill_on_close_job();
  if (!job) return fail(job.error());
  auto in = make_pipe(true);
  if (!in) return fail(in.error());
  auto out = make_pipe(false);
  if (!out) return fail(out.error());
  auto err = make_pipe(false);
  if (!err) return fail(err.error());

  std::array<HANDLE, 3> inherited{in->read.get(), out->write.get(), err->write.get()};
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (!InitializeProcThreadAttributeList(attributes, 1, 0, &list_size))
    return fail(last_os_error_text());
  struct ListCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~ListCleanup() { DeleteProcThreadAttributeList(list); }
  } cleanup{attributes};
  if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                 sizeof(HANDLE) * inherited.size(), nullptr, nullptr))
    return fail(last_os_error_text());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in->read.get();
  startup.StartupInfo.hStdOutput = out->write.get();
  startup.StartupInfo.hStdError = err->write.get();
  startup.lpAttributeList = attributes;

  // No arguments: the command line is the program's path alone, quoted (a Windows path
  // cannot hold a quote, so quoting is all it needs).
  const std::wstring& program = request.program.native();
  std::wstring command_line = L"\"" + program + L"\"";
  std::wstring environment = environment_block(request);
  PROCESS_INFORMATION created{};
  // Suspended until it is in the job, so nothing it starts can escape the job.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                          EXTENDED_STARTUPINFO_PRESENT,
                      environment.data(), nullptr, &startup.StartupInfo, &created))
    return fail(last_os_error_text());
  // Not make_shared: with mingw's static C++23 runtime it pulls a second definition of
  // type_info::operator== into the link.
  std::shared_ptr<ProcessHandle> process(new ProcessHandle{UniqueHandle(created.hProcess)});
  UniqueHandle thread(created.hThread);
  in->read.reset();
  out->write.reset();
  err->write.reset();

  if (!AssignProcessToJobObject(*job, created.hProcess) ||
      ResumeThread(thread.get()) == DWORD(-1)) {
    std::string text = last_os_error_text();
    TerminateProcess(created.hProcess, 1);
    return fail(std::move(text));
  }

  std::shared_ptr<Pump> pump(new Pump{process, ReportChannel{}});
  try {
    std::thread(read_stream, std::move(out->read), true, pump).detach();
    std::thread(read_stream, std::move(err->read), false, pump).detach();
  } catch (const std::system_error& error) {
    // A reader already running sees the end of its pipe and stops.
    TerminateProcess(created.hProcess, 1);
    return fail(error_text(error.code()));
  }
  return LaunchedProcess{ChildProcess(std::make_unique<ChildProcess::Impl>(
                             std::move(process), std::move(in->write), created.dwProcessId)),
                         pump->reports};
}

void without_adopting_orphans(const std::function<void()>& start) {
  start();
}

}  // namespace vantorix::platform
