/* A Windows product for the Wine end-to-end tests of CD drives: it looks at
   the drive it was started from as a product looks for its disc and prints
   what it found on one line: the drive type, the file system, the volume
   label and serial number, and the bytes of the file named by its first
   argument (a path on that drive), as hex. With a second argument, it then
   makes that file and waits, to be killed. Exit status 0 when the drive is
   a CD-ROM drive, 1 when not. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

int main(int argc, char** argv) {
  char self[MAX_PATH], root[4], label[MAX_PATH + 1] = "", fs[MAX_PATH + 1] = "";
  DWORD serial = 0, max_len = 0, flags = 0;
  GetModuleFileNameA(NULL, self, sizeof self);
  memcpy(root, self, 3);
  root[3] = '\0';
  const UINT type = GetDriveTypeA(root);
  if (!GetVolumeInformationA(root, label, sizeof label, &serial, &max_len, &flags, fs, sizeof fs)) {
    printf("cdcheck: GetVolumeInformation failed: %lu\n", GetLastError());
  }
  printf("cdcheck: root=%s type=%u fs=%s label=%s serial=%08lx bytes=", root, type, fs, label,
         serial);
  if (argc > 1) {
    char path[MAX_PATH];
    snprintf(path, sizeof path, "%s%s", root, argv[1]);
    FILE* in = fopen(path, "rb");
    if (!in) {
      printf("(cannot open %s)", path);
    } else {
      int c;
      while ((c = fgetc(in)) != EOF) printf("%02x", c);
      fclose(in);
    }
  }
  printf("\n");
  fflush(stdout);
  if (argc > 2) {
    FILE* mark = fopen(argv[2], "w");
    if (mark) fclose(mark);
    Sleep(120000);
  }
  return type == DRIVE_CDROM ? 0 : 1;
}
