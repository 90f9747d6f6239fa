// Stands in for a Windows installer: records the arguments it was started with, then exits.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  wchar_t marker[MAX_PATH];
  if (GetEnvironmentVariableW(L"VTX_FAKE_INSTALLER_MARKER", marker, MAX_PATH) == 0) return 2;
  FILE* out = _wfopen(marker, L"w");
  if (out == nullptr) return 3;
  std::fprintf(out, "arguments:");
  for (int i = 1; i < argc; ++i) std::fprintf(out, " %ls", argv[i]);
  std::fclose(out);
  return 0;
}
