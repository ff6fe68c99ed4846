#pragma once

// BenchmarkFolders: the folders a benchmark process writes into, its own.
// One folder made under the caller's TMPDIR (else /tmp) holds the process's
// HOME (with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME and
// XDG_CACHE_HOME inside), XDG_RUNTIME_DIR and TMPDIR; the processes it starts
// inherit them. So icon caches, log files, a store service's socket and Qt's
// runtime files land there instead of in the user's folders, two runs at
// once do not meet, and the folder is removed, with all it holds, when the
// process exits.
//
//     int main(int argc, char** argv)
//     {
//         BenchmarkFolders::enter(); // before anything reads the environment
//         QApplication application(argc, argv);
//         return runBenchmarksWithRatios(argc, argv, ...);
//     }
//
// `runBenchmarksWithRatios` refuses to run in a process that has not
// entered its folders.

#include <filesystem>

class BenchmarkFolders {
public:
    // Makes the folders and points the environment at them; later calls do
    // nothing. Call on the main thread before other threads start (it sets
    // environment variables). Exits the process with a message when the
    // folder cannot be made. The folder goes when the process exits
    // normally, after every static object made after this call; a process
    // forked from this one does not remove it.
    static void enter();

    static bool isEntered();
    // The folder that holds the others (its TMPDIR is a subfolder), for a
    // benchmark's own files; empty before `enter`.
    static const std::filesystem::path& root();

    ~BenchmarkFolders();
    BenchmarkFolders(const BenchmarkFolders&) = delete;
    BenchmarkFolders& operator=(const BenchmarkFolders&) = delete;

private:
    BenchmarkFolders();
    static BenchmarkFolders*& current();

    std::filesystem::path m_root;
    int m_owner; // the process that made the folder
};
