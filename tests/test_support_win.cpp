/*
 * The shared test helpers that need the system, on Windows (run under
 * Wine): scratch folders under the temporary folder, a step that could
 * hang run on a thread of its own. Windows has no "nobody" to drop to, and
 * no Python beside the tests: withoutPrivileges runs the check as it is,
 * and evalOfXlsx says it has no reader (the tests that read workbooks back
 * run on Linux only).
 */
#include "tests/test_support.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <thread>

/* A wide path of a UTF-8 one. */
static std::wstring wide(const std::string &path)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? (size_t)n : 1, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, w.data(), n);
    w.resize(w.size() - 1);
    return w;
}

static std::string utf8(const wchar_t *w)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? (size_t)n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

static void removeTree(const std::string &path)
{
    DWORD attributes = GetFileAttributesW(wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        for (const std::string &name : listDir(path))
            removeTree(std::string(path).append("/").append(name));
        RemoveDirectoryW(wide(path).c_str());
    } else {
        DeleteFileW(wide(path).c_str());
    }
}

ScratchDir::ScratchDir()
{
    wchar_t cwd[MAX_PATH + 1], temp[MAX_PATH + 1];
    if (GetCurrentDirectoryW(MAX_PATH + 1, cwd))
        previous = utf8(cwd);
    if (!GetTempPathW(MAX_PATH + 1, temp))
        throw std::runtime_error("GetTempPathW failed");
    for (unsigned n = GetTickCount() ^ GetCurrentProcessId();; n++) {
        std::string candidate = utf8(temp) + "kovan-test-" + std::to_string(n);
        for (char &c : candidate)
            if (c == '\\')
                c = '/';
        if (CreateDirectoryW(wide(candidate).c_str(), nullptr)) {
            dir = candidate;
            break;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("CreateDirectoryW failed");
    }
    if (!SetCurrentDirectoryW(wide(dir).c_str()))
        throw std::runtime_error("SetCurrentDirectoryW failed");
}

ScratchDir::~ScratchDir()
{
    if (!previous.empty())
        SetCurrentDirectoryW(wide(previous).c_str());
    removeTree(dir);
}

std::string ScratchDir::path(const std::string &name) const
{
    return name.empty() ? dir : dir + "/" + name;
}

bool fileExists(const std::string &path)
{
    return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> listDir(const std::string &dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(wide(dir + "/*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = utf8(found.cFileName);
        if (name != "." && name != "..")
            names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

int makeFolder(const std::string &path)
{
    return CreateDirectoryW(wide(path).c_str(), nullptr) ? 0 : -1;
}

int withoutPrivileges(const std::function<int()> &check)
{
    return check();
}

int withinSeconds(int seconds, const std::function<int()> &check)
{
    /* The thread is left running when it hangs: the test fails and the
       program ends with it. */
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> done = result->get_future();
    std::thread([check, result] { result->set_value(check()); }).detach();
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
        return 97;
    return done.get();
}

std::string evalOfXlsx(const std::string &path, const std::string &expression)
{
    (void)path;
    (void)expression;
    return "reader failed";
}
