/* A Windows product for the Wine end-to-end tests. It reads the queries in
   QUERIES.TXT beside itself, one per line:
     section|key            GetProfileString (WIN.INI)
     section|key|file       GetPrivateProfileString of that file
     sleep|ms               waits that long once SEEN.TXT is written
     wait|ms                waits that long now, before the queries after it
     start|command line     starts that program (CreateProcess) and goes on
   and writes what it was started with (its command line and the show state of
   its startup information too) and what it read to SEEN.TXT beside itself,
   the first line being the moment it started (ms since 1970). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static unsigned long long NowMs(void) {
  FILETIME ft;
  ULARGE_INTEGER t;
  GetSystemTimeAsFileTime(&ft);
  t.LowPart = ft.dwLowDateTime;
  t.HighPart = ft.dwHighDateTime;
  return t.QuadPart / 10000ULL - 11644473600000ULL;
}

int main(int argc, char** argv) {
  unsigned long long started = NowMs();
  printf("profread: started\n");
  fflush(stdout);
  char self[MAX_PATH], dir[MAX_PATH], path[MAX_PATH], cwd[MAX_PATH], line[512];
  GetModuleFileNameA(NULL, self, sizeof self);
  strcpy(dir, self);
  char* cut = strrchr(dir, '\\');
  if (cut) *cut = '\0';
  GetCurrentDirectoryA(sizeof cwd, cwd);

  snprintf(path, sizeof path, "%s\\SEEN.TXT", dir);
  char temp[MAX_PATH];
  snprintf(temp, sizeof temp, "%s\\SEEN.NEW", dir);
  FILE* out = fopen(temp, "w");
  if (!out) return 3;
  fprintf(out, "started=%llu\n", started);
  fprintf(out, "argv0=%s\n", argv[0]);
  fprintf(out, "args=");
  for (int i = 1; i < argc; ++i) fprintf(out, i > 1 ? " %s" : "%s", argv[i]);
  fprintf(out, "\ncwd=%s\n", cwd);
  fprintf(out, "cmdline=%s\n", GetCommandLineA());
  STARTUPINFOA startup;
  GetStartupInfoA(&startup);
  if (startup.dwFlags & STARTF_USESHOWWINDOW)
    fprintf(out, "show=%u\n", (unsigned)startup.wShowWindow);
  else
    fprintf(out, "show=none\n");

  unsigned sleep_ms = 0;
  snprintf(path, sizeof path, "%s\\QUERIES.TXT", dir);
  FILE* queries = fopen(path, "r");
  while (queries && fgets(line, sizeof line, queries)) {
    line[strcspn(line, "\r\n")] = '\0';
    char* section = line;
    char* key = strchr(section, '|');
    if (!key) continue;
    *key++ = '\0';
    char* file = strchr(key, '|');
    if (file) *file++ = '\0';
    if (strcmp(section, "sleep") == 0) {
      sleep_ms = (unsigned)atoi(key);
      continue;
    }
    if (strcmp(section, "wait") == 0) {
      Sleep((unsigned)atoi(key));
      continue;
    }
    if (strcmp(section, "start") == 0) {
      STARTUPINFOA si;
      PROCESS_INFORMATION pi;
      memset(&si, 0, sizeof si);
      si.cb = sizeof si;
      BOOL ok = CreateProcessA(NULL, key, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi);
      fprintf(out, "start %s=%s\n", key, ok ? "ok" : "failed");
      if (ok) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
      }
      continue;
    }
    char value[256];
    if (file)
      GetPrivateProfileStringA(section, key, "<default>", value, sizeof value, file);
    else
      GetProfileStringA(section, key, "<default>", value, sizeof value);
    fprintf(out, "[%s] %s=%s\n", section, key, value);
  }
  if (queries) fclose(queries);
  fclose(out);
  /* Whole or not at all: a reader never sees half of it. */
  snprintf(path, sizeof path, "%s\\SEEN.TXT", dir);
  MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING);
  if (sleep_ms) Sleep(sleep_ms);
  return 0;
}
