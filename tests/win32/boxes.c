/* Answers the launcher's message boxes as a test scripts them: every visible
   box (#32770) is logged with its caption and text and answered with the
   next answer of the script; the launcher window is logged once when it is
   first shown. Usage: boxes LOG ANSWER... (yes, no, cancel, ok). Runs until
   it is ended. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#define MAX_SEEN 64

static FILE* log_file;
static char** answers;
static int answer_count;
static int next_answer;
static HWND seen[MAX_SEEN];
static int seen_count;
static int launcher_logged;

static int Seen(HWND hwnd) {
  for (int i = 0; i < seen_count; ++i) {
    if (seen[i] == hwnd) return 1;
  }
  if (seen_count < MAX_SEEN) seen[seen_count++] = hwnd;
  return 0;
}

/* One line per box: line breaks of the text as \n. */
static void Escaped(const char* text) {
  for (; *text; ++text) {
    if (*text == '\n') {
      fputs("\\n", log_file);
    } else if (*text != '\r') {
      fputc(*text, log_file);
    }
  }
}

static WPARAM Command(const char* answer) {
  if (strcmp(answer, "yes") == 0) return IDYES;
  if (strcmp(answer, "no") == 0) return IDNO;
  if (strcmp(answer, "cancel") == 0) return IDCANCEL;
  return IDOK;
}

static BOOL CALLBACK Visit(HWND hwnd, LPARAM unused) {
  char class_name[64];
  (void)unused;
  if (!IsWindowVisible(hwnd) || !GetClassNameA(hwnd, class_name, sizeof class_name)) return TRUE;
  if (strcmp(class_name, "Runway") == 0 && !launcher_logged) {
    char title[128] = "";
    GetWindowTextA(hwnd, title, sizeof title);
    fprintf(log_file, "window %s|%s|iconic=%d\n", class_name, title, IsIconic(hwnd) ? 1 : 0);
    fflush(log_file);
    launcher_logged = 1;
    return TRUE;
  }
  if (strcmp(class_name, "#32770") != 0 || Seen(hwnd)) return TRUE;
  char caption[256] = "";
  char text[1024] = "";
  GetWindowTextA(hwnd, caption, sizeof caption);
  GetDlgItemTextA(hwnd, 0xFFFF, text, sizeof text);
  const char* answer = next_answer < answer_count ? answers[next_answer++] : "unscripted";
  fputs("box ", log_file);
  Escaped(caption);
  fputs("|", log_file);
  Escaped(text);
  fprintf(log_file, "|%s\n", answer);
  fflush(log_file);
  PostMessageA(hwnd, WM_COMMAND, Command(answer), 0);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  log_file = fopen(argv[1], "w");
  if (log_file == NULL) return 2;
  answers = argv + 2;
  answer_count = argc - 2;
  for (;;) {
    EnumWindows(Visit, 0);
    Sleep(20);
  }
}
