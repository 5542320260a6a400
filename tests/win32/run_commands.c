/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Runs programs with Unicode arguments under Windows, where a batch file cannot pass them
   (it reads its lines in the ANSI code page). Reads a UTF-8 list, one command a line,
   fields separated by tabs: a label, the program, its arguments. Each command runs with
   CreateProcessW, its standard output and error going to LABEL.out and LABEL.err; its exit
   code goes to LABEL.rc. An argument starting with <cwd> has it replaced by the current
   folder's full path, as Explorer passes a file dropped on a program. Exit 0 when every
   command could be started.
       run_commands.exe LIST */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static wchar_t* WideFromUtf8(const char* text, int bytes)
{
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, bytes, NULL, 0);
    wchar_t* wide = calloc((size_t)units + 1, sizeof *wide);
    if (wide == NULL) exit(3);
    MultiByteToWideChar(CP_UTF8, 0, text, bytes, wide, units);
    return wide;
}

/* `arg` with a leading "<cwd>" replaced by the current folder's full path. */
static wchar_t* InCurrentFolder(wchar_t* arg)
{
    static const wchar_t mark[] = L"<cwd>";
    const size_t markLength = sizeof mark / sizeof mark[0] - 1;
    if (wcsncmp(arg, mark, markLength) != 0) return arg;
    const DWORD folderLength = GetCurrentDirectoryW(0, NULL);
    wchar_t* full = calloc((size_t)folderLength + wcslen(arg), sizeof *full);
    if (full == NULL) exit(3);
    GetCurrentDirectoryW(folderLength, full);
    wcscat(full, arg + markLength);
    free(arg);
    return full;
}

/* Appends one argument, quoted as CommandLineToArgvW and the C run-time read it back. */
static void AppendArgument(wchar_t* line, const wchar_t* arg)
{
    size_t at = wcslen(line);
    if (at > 0) line[at++] = L' ';
    line[at++] = L'"';
    for (const wchar_t* p = arg;; ++p) {
        size_t slashes = 0;
        while (*p == L'\\') { ++p; ++slashes; }
        if (*p == L'\0') {
            for (size_t i = 0; i < 2 * slashes; ++i) line[at++] = L'\\';
            break;
        }
        if (*p == L'"') {
            for (size_t i = 0; i < 2 * slashes + 1; ++i) line[at++] = L'\\';
        } else {
            for (size_t i = 0; i < slashes; ++i) line[at++] = L'\\';
        }
        line[at++] = *p;
    }
    line[at++] = L'"';
    line[at] = L'\0';
}

static HANDLE CreateOutput(const char* label, const char* suffix)
{
    char name[256];
    snprintf(name, sizeof name, "%s.%s", label, suffix);
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, NULL, TRUE};
    return CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
}

static int RunLine(char* text)
{
    char* fields[64];
    int count = 0;
    for (char* field = strtok(text, "\t"); field != NULL && count < 64; field = strtok(NULL, "\t"))
        fields[count++] = field;
    if (count < 2) return 0;
    const char* label = fields[0];
    static wchar_t line[32768];
    line[0] = L'\0';
    size_t room = 0;
    for (int i = 1; i < count; ++i) {
        wchar_t* arg = InCurrentFolder(WideFromUtf8(fields[i], -1));
        room += 2 * wcslen(arg) + 4;
        if (room >= sizeof line / sizeof line[0]) {
            fprintf(stderr, "%s: command line too long\n", label);
            return 1;
        }
        AppendArgument(line, arg);
        free(arg);
    }
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = CreateOutput(label, "out");
    startup.hStdError = CreateOutput(label, "err");
    PROCESS_INFORMATION process;
    wchar_t* program = WideFromUtf8(fields[1], -1);
    const BOOL started = CreateProcessW(program, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process);
    free(program);
    CloseHandle(startup.hStdOutput);
    CloseHandle(startup.hStdError);
    if (!started) {
        fprintf(stderr, "%s: cannot start %s (error %lu)\n", label, fields[1], GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    char name[256];
    snprintf(name, sizeof name, "%s.rc", label);
    FILE* rc = fopen(name, "w");
    if (rc == NULL) return 1;
    fprintf(rc, "%lu\n", code);
    fclose(rc);
    printf("%s: exit %lu\n", label, code);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: run_commands.exe LIST\n");
        return 2;
    }
    FILE* list = fopen(argv[1], "rb");
    if (list == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    static char text[65536];
    int failures = 0;
    while (fgets(text, sizeof text, list) != NULL) {
        text[strcspn(text, "\r\n")] = '\0';
        if (text[0] != '\0' && text[0] != '#') failures += RunLine(text);
    }
    fclose(list);
    return failures == 0 ? 0 : 1;
}
