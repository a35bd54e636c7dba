/* runway's helper inside a Wine prefix. runway starts it once per run and
   talks with it over the two pipes that are its standard input and output,
   which no other program holds: one request a line, one answer a line, in
   order. Every text field is hex after an "x", so that blanks, quotes and
   any byte pass unchanged.

     X x<dir> x<command line>  starts a product as WinExec does, in the DOS
                               directory <dir>: "X <code> <id>", the code
                               being WinExec's (33 when it started)
     L <id>                    "L <processes left> <exit code of the product>"
     T <id>                    ends whatever the product started: "T <left>"
     Q x<key> x<name>          a value (its ANSI name): "Q 1 <type> x<data>
                               x<name as UTF-8>", "Q 0" when there is none,
                               "Q E <error>"
     S x<key> x<name> <type> x<data>
                               sets a value (its name UTF-8): "S <error>"
     A x<key> x<name> x<text>  sets a string value, name and text ANSI:
                               "A <error>"
     D x<key> x<name>          removes a value (its ANSI name): "D <error>"

   Each product runs in a job of its own: the product has ended when no
   process of the job is left, and the job's processes end with the job
   when the helper ends, as it does when runway closes its end of the pipe,
   however runway ends. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef struct {
  char* p;
  size_t n;
  size_t cap;
} Buf;

static void Put(Buf* b, const void* data, size_t n) {
  if (b->n + n + 1 > b->cap) {
    size_t cap = b->cap ? b->cap : 256;
    while (b->n + n + 1 > cap) cap *= 2;
    char* grown = (char*)realloc(b->p, cap);
    if (!grown) ExitProcess(3);
    b->p = grown;
    b->cap = cap;
  }
  memcpy(b->p + b->n, data, n);
  b->n += n;
  b->p[b->n] = '\0';
}

static HANDLE g_in;
static HANDLE g_out;
static char g_read[4096];
static DWORD g_read_n;
static DWORD g_read_at;

/* The next request without its newline; 0 at the end of the pipe. */
static int ReadLine(Buf* line) {
  line->n = 0;
  Put(line, "", 0);
  for (;;) {
    if (g_read_at == g_read_n) {
      if (!ReadFile(g_in, g_read, sizeof g_read, &g_read_n, NULL) || g_read_n == 0) return 0;
      g_read_at = 0;
    }
    char* start = g_read + g_read_at;
    char* nl = (char*)memchr(start, '\n', g_read_n - g_read_at);
    if (nl) {
      Put(line, start, (size_t)(nl - start));
      g_read_at += (DWORD)(nl - start) + 1;
      return 1;
    }
    Put(line, start, g_read_n - g_read_at);
    g_read_at = g_read_n;
  }
}

static void Answer(const Buf* text) {
  DWORD done = 0;
  size_t at = 0;
  while (at < text->n) {
    if (!WriteFile(g_out, text->p + at, (DWORD)(text->n - at), &done, NULL)) ExitProcess(3);
    at += done;
  }
}

static int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The fields of a request, split at blanks, each ended by a NUL. */
static int Split(char* line, char** fields, int most) {
  int n = 0;
  while (*line && n < most) {
    fields[n++] = line;
    char* blank = strchr(line, ' ');
    if (!blank) break;
    *blank = '\0';
    line = blank + 1;
  }
  return n;
}

/* "x<hex>" decoded in place, NUL-terminated; -1 when malformed. */
static long Unhex(char* field) {
  if (field[0] != 'x') return -1;
  size_t len = strlen(field + 1);
  if (len % 2) return -1;
  for (size_t i = 0; i < len / 2; ++i) {
    int hi = Nibble(field[1 + 2 * i]);
    int lo = Nibble(field[2 + 2 * i]);
    if (hi < 0 || lo < 0) return -1;
    field[i] = (char)(hi * 16 + lo);
  }
  field[len / 2] = '\0';
  return (long)(len / 2);
}

static void PutHex(Buf* b, const void* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const unsigned char* p = (const unsigned char*)data;
  Put(b, "x", 1);
  for (size_t i = 0; i < n; ++i) {
    char two[2] = {digits[p[i] >> 4], digits[p[i] & 15]};
    Put(b, two, 2);
  }
}

static void PutNumber(Buf* b, unsigned long long v) {
  char text[32];
  snprintf(text, sizeof text, " %llu", v);
  Put(b, text, strlen(text));
}

static WCHAR* Wide(const char* text, UINT code_page) {
  int n = MultiByteToWideChar(code_page, 0, text, -1, NULL, 0);
  WCHAR* w = (WCHAR*)malloc(sizeof(WCHAR) * (size_t)(n > 0 ? n : 1));
  if (!w) ExitProcess(3);
  w[0] = 0;
  if (n > 0) MultiByteToWideChar(code_page, 0, text, -1, w, n);
  return w;
}

/* --- Products --- */

typedef struct {
  DWORD id;
  HANDLE job;
  HANDLE process;
} Product;

static Product* g_products;
static size_t g_product_count;

static Product* Find(DWORD id) {
  for (size_t i = 0; i < g_product_count; ++i) {
    if (g_products[i].id == id) return &g_products[i];
  }
  return NULL;
}

static DWORD Left(const Product* p) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  if (!QueryInformationJobObject(p->job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                 NULL)) {
    /* No count: the product itself decides. */
    return WaitForSingleObject(p->process, 0) == WAIT_TIMEOUT ? 1 : 0;
  }
  return info.ActiveProcesses;
}

/* WinExec's code for a failed CreateProcess: the error itself when it is
   below 32, ERROR_BAD_FORMAT otherwise, which is what WinExec itself returns
   for the same failures (a file that is no program: ERROR_BAD_EXE_FORMAT
   from CreateProcess, 11 from WinExec). */
static unsigned WinExecCode(DWORD error) { return error < 32 ? (unsigned)error : 11u; }

/* X dir command [program]: `command` is the command line exactly as given,
   `program` the file WinExec found for it, when runway found it. */
static void Start(char** f, int n, Buf* out) {
  if ((n != 3 && n != 4) || Unhex(f[1]) < 0 || Unhex(f[2]) < 0 || (n == 4 && Unhex(f[3]) < 0)) {
    Put(out, "X 0 0", 5);
    return;
  }
  /* WinExec starts in the caller's current directory, and a name without a
     directory is looked for there first. */
  if (!SetCurrentDirectoryA(f[1])) {
    Put(out, "X", 1);
    PutNumber(out, WinExecCode(GetLastError()));
    Put(out, " 0", 2);
    return;
  }
  HANDLE job = CreateJobObjectW(NULL, NULL);
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    memset(&limits, 0, sizeof limits);
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION pi;
  /* Suspended until it is in its job, so that all it starts is in it too. */
  const char* program = n == 4 && f[3][0] != '\0' ? f[3] : NULL;
  if (!CreateProcessA(program, f[2], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, &pi)) {
    const DWORD error = GetLastError();
    if (job) CloseHandle(job);
    Put(out, "X", 1);
    PutNumber(out, WinExecCode(error));
    Put(out, " 0", 2);
    return;
  }
  if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
    CloseHandle(job);
    job = NULL;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  Product* grown = (Product*)realloc(g_products, sizeof(Product) * (g_product_count + 1));
  if (!grown) ExitProcess(3);
  g_products = grown;
  Product* p = &g_products[g_product_count++];
  p->id = pi.dwProcessId;
  p->job = job;
  p->process = pi.hProcess;
  Put(out, "X 33", 4);
  PutNumber(out, pi.dwProcessId);
}

static void Alive(char** f, int n, Buf* out) {
  Product* p = n == 2 ? Find((DWORD)strtoul(f[1], NULL, 10)) : NULL;
  DWORD code = 0;
  DWORD left = 0;
  if (p) {
    left = p->job ? Left(p) : (WaitForSingleObject(p->process, 0) == WAIT_TIMEOUT ? 1 : 0);
    GetExitCodeProcess(p->process, &code);
  }
  Put(out, "L", 1);
  PutNumber(out, left);
  PutNumber(out, code);
}

static void End(char** f, int n, Buf* out) {
  Product* p = n == 2 ? Find((DWORD)strtoul(f[1], NULL, 10)) : NULL;
  DWORD left = 0;
  if (p) {
    if (p->job) {
      TerminateJobObject(p->job, 1);
    } else {
      TerminateProcess(p->process, 1);
    }
    /* The processes end asynchronously: the answer waits for them, a while. */
    for (int i = 0; i < 200; ++i) {
      left = p->job ? Left(p) : (WaitForSingleObject(p->process, 0) == WAIT_TIMEOUT ? 1 : 0);
      if (left == 0) break;
      Sleep(10);
    }
  }
  Put(out, "T", 1);
  PutNumber(out, left);
}

/* --- The registry --- */

/* "HKEY_CURRENT_USER\..." or "HKEY_LOCAL_MACHINE\..." (UTF-8): the hive and
   the path below it; NULL for another hive. */
static HKEY Hive(const char* key, const char** path) {
  static const struct {
    const char* name;
    HKEY hive;
  } hives[] = {{"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
               {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
               {"HKEY_USERS", HKEY_USERS},
               {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}};
  for (size_t i = 0; i < sizeof hives / sizeof hives[0]; ++i) {
    size_t len = strlen(hives[i].name);
    if (_strnicmp(key, hives[i].name, len) == 0 && (key[len] == '\\' || key[len] == '\0')) {
      *path = key[len] ? key + len + 1 : key + len;
      return hives[i].hive;
    }
  }
  return NULL;
}

static LONG OpenKey(const char* key, REGSAM access, int create, HKEY* out) {
  const char* path = NULL;
  HKEY hive = Hive(key, &path);
  if (!hive) return ERROR_BAD_PATHNAME;
  WCHAR* wide = Wide(path, CP_UTF8);
  LONG rc = create ? RegCreateKeyExW(hive, wide, 0, NULL, 0, access, NULL, out, NULL)
                   : RegOpenKeyExW(hive, wide, 0, access, out);
  free(wide);
  return rc;
}

static void Query(char** f, int n, Buf* out) {
  if (n != 3 || Unhex(f[1]) < 0 || Unhex(f[2]) < 0) {
    Put(out, "Q E 87", 6);
    return;
  }
  HKEY key;
  LONG rc = OpenKey(f[1], KEY_QUERY_VALUE, 0, &key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    Put(out, "Q 0", 3);
    return;
  }
  if (rc != ERROR_SUCCESS) {
    Put(out, "Q E", 3);
    PutNumber(out, (unsigned long long)rc);
    return;
  }
  WCHAR* name = Wide(f[2], CP_ACP);
  DWORD type = 0;
  DWORD size = 0;
  BYTE* data = NULL;
  rc = RegQueryValueExW(key, name, NULL, &type, NULL, &size);
  while (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    free(data);
    data = (BYTE*)malloc(size ? size : 1);
    if (!data) ExitProcess(3);
    rc = RegQueryValueExW(key, name, NULL, &type, data, &size);
    if (rc != ERROR_MORE_DATA) break;
  }
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) {
    Put(out, "Q 0", 3);
  } else if (rc != ERROR_SUCCESS) {
    Put(out, "Q E", 3);
    PutNumber(out, (unsigned long long)rc);
  } else {
    int len = WideCharToMultiByte(CP_UTF8, 0, name, -1, NULL, 0, NULL, NULL);
    char* utf8 = (char*)malloc(len > 0 ? (size_t)len : 1);
    if (!utf8) ExitProcess(3);
    utf8[0] = '\0';
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, len, NULL, NULL);
    Put(out, "Q 1", 3);
    PutNumber(out, type);
    Put(out, " ", 1);
    PutHex(out, data, size);
    Put(out, " ", 1);
    PutHex(out, utf8, strlen(utf8));
    free(utf8);
  }
  free(data);
  free(name);
}

static void Reply(Buf* out, char op, LONG rc) {
  Put(out, &op, 1);
  PutNumber(out, (unsigned long long)rc);
}

/* M letter type path: the mount manager makes the drive `letter` of type
   `type` (DRIVE_CDROM, say) on the Unix directory `path` at once, as Wine's
   configuration tool does; the type otherwise takes effect only when the
   prefix's wineserver next starts. */
#define RUNWAY_DEFINE_UNIX_DRIVE 0x006dc080 /* Wine's mount manager extension */
struct UnixDrive {
  ULONG size;
  ULONG type;
  ULONG fs_type;
  DWORD serial;
  ULONGLONG unix_dev;
  WCHAR letter;
  USHORT mount_point_offset;
  USHORT device_offset;
  USHORT label_offset;
};

static void Mount(char** f, int n, Buf* out) {
  long length = n == 4 ? Unhex(f[3]) : -1;
  if (length <= 0 || f[1][0] == '\0' || f[1][1] != '\0') {
    Put(out, "M 87", 4);
    return;
  }
  const size_t size = sizeof(struct UnixDrive) + (size_t)length + 1;
  struct UnixDrive* drive = (struct UnixDrive*)calloc(1, size);
  if (!drive) ExitProcess(3);
  drive->size = (ULONG)size;
  drive->type = (ULONG)strtoul(f[2], NULL, 10);
  drive->fs_type = drive->type == DRIVE_CDROM ? 3u : 0u; /* ISO 9660 */
  drive->letter = (WCHAR)(unsigned char)f[1][0];
  drive->mount_point_offset = (USHORT)sizeof(struct UnixDrive);
  memcpy((char*)(drive + 1), f[3], (size_t)length);
  HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
  LONG rc = ERROR_SUCCESS;
  DWORD got = 0;
  if (manager == INVALID_HANDLE_VALUE) {
    rc = (LONG)GetLastError();
  } else {
    if (!DeviceIoControl(manager, RUNWAY_DEFINE_UNIX_DRIVE, drive, (DWORD)size, NULL, 0, &got,
                         NULL)) {
      rc = (LONG)GetLastError();
    }
    CloseHandle(manager);
  }
  free(drive);
  Reply(out, 'M', rc);
}

static void Set(char** f, int n, Buf* out) {
  long size = n == 5 ? Unhex(f[4]) : -1;
  if (size < 0 || Unhex(f[1]) < 0 || Unhex(f[2]) < 0) {
    Reply(out, 'S', ERROR_INVALID_PARAMETER);
    return;
  }
  HKEY key;
  LONG rc = OpenKey(f[1], KEY_SET_VALUE, 1, &key);
  if (rc == ERROR_SUCCESS) {
    WCHAR* name = Wide(f[2], CP_UTF8);
    rc = RegSetValueExW(key, name, 0, (DWORD)strtoul(f[3], NULL, 10), (const BYTE*)f[4],
                        (DWORD)size);
    free(name);
    RegCloseKey(key);
  }
  Reply(out, 'S', rc);
}

static void SetText(char** f, int n, Buf* out) {
  long size = n == 4 ? Unhex(f[3]) : -1;
  if (size < 0 || Unhex(f[1]) < 0 || Unhex(f[2]) < 0) {
    Reply(out, 'A', ERROR_INVALID_PARAMETER);
    return;
  }
  HKEY key;
  LONG rc = OpenKey(f[1], KEY_SET_VALUE, 1, &key);
  if (rc == ERROR_SUCCESS) {
    /* As the profile functions write a mapped key: the ANSI text, widened. */
    rc = RegSetValueExA(key, f[2], 0, REG_SZ, (const BYTE*)f[3], (DWORD)size + 1);
    RegCloseKey(key);
  }
  Reply(out, 'A', rc);
}

static void Delete(char** f, int n, Buf* out) {
  if (n != 3 || Unhex(f[1]) < 0 || Unhex(f[2]) < 0) {
    Reply(out, 'D', ERROR_INVALID_PARAMETER);
    return;
  }
  HKEY key;
  LONG rc = OpenKey(f[1], KEY_SET_VALUE, 0, &key);
  if (rc == ERROR_SUCCESS) {
    WCHAR* name = Wide(f[2], CP_ACP);
    rc = RegDeleteValueW(key, name);
    free(name);
    RegCloseKey(key);
  }
  /* No key or no value: nothing to remove. */
  Reply(out, 'D', rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc);
}

int main(void) {
  g_in = GetStdHandle(STD_INPUT_HANDLE);
  g_out = GetStdHandle(STD_OUTPUT_HANDLE);
  /* The pipes are runway's and the helper's alone: a product gets no handle
     of them. Its standard input is NUL; its output goes where the helper's
     error output goes, which runway passes on. */
  SetHandleInformation(g_in, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(g_out, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
  SetStdHandle(STD_INPUT_HANDLE, nul);
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);

  Buf line = {0};
  Buf out = {0};
  Put(&out, "R 1\n", 4); /* ready */
  Answer(&out);
  while (ReadLine(&line)) {
    char* f[6];
    int n = Split(line.p, f, 6);
    out.n = 0;
    if (n == 0) continue;
    switch (f[0][0]) {
      case 'X':
        Start(f, n, &out);
        break;
      case 'L':
        Alive(f, n, &out);
        break;
      case 'T':
        End(f, n, &out);
        break;
      case 'Q':
        Query(f, n, &out);
        break;
      case 'S':
        Set(f, n, &out);
        break;
      case 'A':
        SetText(f, n, &out);
        break;
      case 'D':
        Delete(f, n, &out);
        break;
      case 'M':
        Mount(f, n, &out);
        break;
      default:
        Put(&out, "? 0", 3);
        break;
    }
    Put(&out, "\n", 1);
    Answer(&out);
  }
  /* runway has gone: the jobs' processes end with their handles. */
  return 0;
}
