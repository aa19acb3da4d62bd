/* A Windows game client for the tests under Wine: runs the steps of
 * win-plan-<ZEV_JOGO>.txt in its working folder, one a line:
 *   sleep MS        wait
 *   status TEXT     write user\launcher\jogo-<id>.txt ('|' for new lines)
 *   crash           write log\crash.txt, then fault on a null pointer
 *   exit N          ExitProcess(N)
 * Without a plan it waits 60 s and ends with 0. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void write_text(const char* path, const char* text) {
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fputs(text, f);
  fclose(f);
}

int main(void) {
  const char* id = getenv("ZEV_JOGO");
  if (!id) id = "none";
  char plan_name[256];
  snprintf(plan_name, sizeof plan_name, "win-plan-%s.txt", id);
  FILE* plan = fopen(plan_name, "rb");
  if (!plan) {
    Sleep(60000);
    return 0;
  }
  char line[512];
  while (fgets(line, sizeof line, plan)) {
    line[strcspn(line, "\r\n")] = 0;
    if (strncmp(line, "sleep ", 6) == 0) {
      Sleep((DWORD)atoi(line + 6));
    } else if (strncmp(line, "status ", 7) == 0) {
      char path[300];
      snprintf(path, sizeof path, "user\\launcher\\jogo-%s.txt", id);
      for (char* c = line + 7; *c; ++c)
        if (*c == '|') *c = '\n';
      strcat(line, "\n");
      write_text(path, line + 7);
    } else if (strcmp(line, "crash") == 0) {
      CreateDirectoryA("log", NULL);
      write_text("log\\crash.txt", "access violation in the test client\n");
      *(volatile int*)0 = 1;
    } else if (strncmp(line, "exit ", 5) == 0) {
      fclose(plan);
      ExitProcess((UINT)strtoul(line + 5, NULL, 0));
    }
  }
  fclose(plan);
  return 0;
}
