// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program as a user who is no administrator: with the process's own token, in which the
// Administrators group only denies access, as in the token that Windows gives such a user, and waits for
// it. Its exit code is the program's. Wine runs every program as an administrator, and this is how a
// test sees what the release does for anyone else.
// Usage: as_user.exe PROGRAM [ARGUMENTS...]
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t **argv) {
    if (argc < 2) {
        fwprintf(stderr, L"usage: as_user.exe PROGRAM [ARGUMENTS...]\n");
        return 125;
    }
    HANDLE token = NULL;
    HANDLE restricted = NULL;
    SID_IDENTIFIER_AUTHORITY nt = {SECURITY_NT_AUTHORITY};
    PSID administrators = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
        fwprintf(stderr, L"as_user.exe: no token: %lu\n", GetLastError());
        return 125;
    }
    SID_AND_ATTRIBUTES deny_only = {administrators, 0};
    if (!CreateRestrictedToken(token, 0, 1, &deny_only, 0, NULL, 0, NULL, &restricted)) {
        fwprintf(stderr, L"as_user.exe: CreateRestrictedToken: %lu\n", GetLastError());
        return 125;
    }
    // CheckTokenMembership takes an impersonation token.
    HANDLE impersonation = NULL;
    BOOL administrator = TRUE;
    if (!DuplicateToken(restricted, SecurityIdentification, &impersonation) ||
        !CheckTokenMembership(impersonation, administrators, &administrator) || administrator) {
        fwprintf(stderr, L"as_user.exe: the restricted token is still an administrator's\n");
        return 125;
    }
    // The command line after this program's own name, as the shell gave it.
    const wchar_t *line = GetCommandLineW();
    const wchar_t *rest = wcsstr(line, argv[1]);
    if (rest > line && rest[-1] == L'"')
        --rest;
    wchar_t *command = _wcsdup(rest);
    STARTUPINFOW startup = {.cb = sizeof startup};
    PROCESS_INFORMATION process;
    if (!command || !CreateProcessAsUserW(restricted, NULL, command, NULL, NULL, FALSE, 0, NULL, NULL,
                                          &startup, &process)) {
        fwprintf(stderr, L"as_user.exe: cannot start %ls: %lu\n", argv[1], GetLastError());
        return 125;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(process.hProcess, &code);
    return (int)code;
}
