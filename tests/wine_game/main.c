/* halcyon-wine-game: a tiny Windows program that plays the maker's game under
 * Wine in the tests. Started without arguments, it hands over to a second
 * copy of itself and ends at once, as game launchers do, so the session must
 * follow the game rather than the first process. The second copy writes
 * "played.txt" in its working folder (the value of SDL_HALCYON_GAME_DIR, if
 * any), a save of the maker's game in the local application data folder
 * ("Skylark\save"), runs for two seconds and then writes "finished.txt"
 * beside "played.txt". */
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static int write_bytes(const wchar_t *path, const void *bytes, size_t length) {
  FILE *f = _wfopen(path, L"wb");
  if (f == NULL) return 0;
  size_t written = fwrite(bytes, 1, length, f);
  return fclose(f) == 0 && written == length;
}

static void store_u32(unsigned char *at, unsigned v) {
  for (int i = 0; i < 4; ++i) at[i] = (unsigned char)(v >> (8 * i));
}

/* The demo-sized records file: slots 0 to 3, map 1 cleared in 52.25 s with
 * medal 2 on the first run; two shards on map 1; story step 1. */
static int write_save(void) {
  PWSTR local = NULL;
  if (SHGetKnownFolderPath(&FOLDERID_LocalAppData, 0, NULL, &local) != S_OK) return 0;
  wchar_t dir[MAX_PATH], path[MAX_PATH];
  _snwprintf(dir, MAX_PATH, L"%ls\\Skylark", local);
  CreateDirectoryW(dir, NULL);
  _snwprintf(dir, MAX_PATH, L"%ls\\Skylark\\save", local);
  CoTaskMemFree(local);
  CreateDirectoryW(dir, NULL);

  unsigned char records[28 + 4 * 80] = {0};
  memcpy(records, "SREC", 4);
  unsigned char *map1 = records + 28 + 80;
  float time = 52.25f;
  unsigned time_bits;
  memcpy(&time_bits, &time, 4);
  store_u32(map1, time_bits);
  map1[4] = 2;
  store_u32(map1 + 8, 1);
  const unsigned char shards[2] = {0, 2};
  unsigned char story[4];
  store_u32(story, 1u << 1);

  _snwprintf(path, MAX_PATH, L"%ls\\records.dat", dir);
  int ok = write_bytes(path, records, sizeof records);
  _snwprintf(path, MAX_PATH, L"%ls\\shards.dat", dir);
  ok = ok && write_bytes(path, shards, sizeof shards);
  _snwprintf(path, MAX_PATH, L"%ls\\story.dat", dir);
  return ok && write_bytes(path, story, sizeof story);
}

static int play(void) {
  const char *dir = getenv("SDL_HALCYON_GAME_DIR");
  const char *line = dir != NULL ? dir : "";
  if (!write_bytes(L"played.txt", line, strlen(line))) return 1;
  if (!write_save()) return 2;
  Sleep(2000);
  return write_bytes(L"finished.txt", "2 seconds", 9) ? 0 : 3;
}

int wmain(int argc, wchar_t **argv) {
  if (argc > 1 && wcscmp(argv[1], L"--play") == 0) return play();
  wchar_t self[MAX_PATH], command[MAX_PATH + 16];
  if (GetModuleFileNameW(NULL, self, MAX_PATH) == 0) return 4;
  _snwprintf(command, MAX_PATH + 16, L"\"%ls\" --play", self);
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child;
  if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) return 5;
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return 0;
}
