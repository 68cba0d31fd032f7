#pragma once

// Loggers whose lines a test can read back: Count consecutive log ids, each
// writing into its own file in a private temporary folder.

#include <string>

#include "core/LogUnit.h"
#include "fakes/TempFolder.h"

class TLogCapture {
public:
    explicit TLogCapture(int count = 1) : FFolder("logcapture"), FCount(count)
    {
        for (int i = 0; i < count; ++i) {
            const int id = CreateLogger();
            if (i == 0)
                FFirstId = id;
            SetLogFile(id, FFolder.File(std::to_string(i) + ".txt"), false);
        }
    }
    ~TLogCapture()
    {
        for (int i = 0; i < FCount; ++i)
            SetLogFile(FFirstId + i, "", false);
    }
    TLogCapture(const TLogCapture&) = delete;
    TLogCapture& operator=(const TLogCapture&) = delete;

    int Id() const { return FFirstId; }
    // Everything logger Id() + offset wrote so far.
    std::string Text(int offset = 0) const { return FFolder.Read(std::to_string(offset) + ".txt"); }
    // The file logger Id() + offset writes.
    std::string File(int offset = 0) const { return FFolder.File(std::to_string(offset) + ".txt"); }

private:
    TTempFolder FFolder;
    int FCount;
    int FFirstId = -1;
};
