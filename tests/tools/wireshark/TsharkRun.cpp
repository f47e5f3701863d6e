/*
 * Runs tshark as a child process and turns its output into rows of fields. The child writes its
 * output and errors to two files beside the capture, which are read back only after it has ended,
 * so no pipe can fill up and block it. A failed start or wait returns early with status -1 and a
 * message in errors.
 */
#include "TsharkRun.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TsharkResult RunTshark(const std::string& tshark, const std::string& dissector, const std::string& capture,
                       const std::vector<std::string>& arguments) {
    TsharkResult result;
    std::vector<std::string> words = {tshark, "-X", "lua_script:" + dissector, "-r", capture};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not change from here until the spawn.
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string out = capture + ".out";
    const std::string err = capture + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // No shell is involved, so spaces and quotes in arguments need no escaping. The error comes
    // back as the return value.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.errors = "cannot start " + tshark + " (run scripts/setup, which installs it)";
        return result;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            result.errors = "lost the tshark process";
            return result;
        }
    }
    // A child ended by a signal has no exit code and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = ReadAll(out);
    result.errors = ReadAll(err);
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        // The rest after the last tab is kept even when empty, so "a\t" gives two fields and the
        // column count stays right.
        fields.push_back(line.substr(start));
        result.rows.push_back(fields);
    }
    return result;
}
