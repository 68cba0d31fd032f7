#pragma once

// One user-defined measurement log file: its name, whether header lines are
// written and whether the file is being written.

#include <string>

class TLogDefinition {
public:
    TLogDefinition() = default;
    explicit TLogDefinition(const std::string& fileName) : FFileName(fileName) {}
    virtual ~TLogDefinition() = default;

    const std::string& GetFileName() const { return FFileName; }
    void SetFileName(const std::string& fileName);

    bool AddHeader = true;
    // The log file is being written.
    bool Enabled = false;

private:
    std::string FFileName;
};
