#pragma once

// A pseudo-terminal pair: the device under test opens SlavePath(), the test
// plays the far end on the master side. Every wait is bounded.

#include <string>

class TPtyPair {
public:
    TPtyPair();
    ~TPtyPair();
    TPtyPair(const TPtyPair&) = delete;
    TPtyPair& operator=(const TPtyPair&) = delete;

    const std::string& SlavePath() const { return FSlavePath; }
    bool Write(const std::string& bytes);
    // Up to count bytes, waiting at most timeoutMs in all.
    std::string Read(std::size_t count, int timeoutMs);
    // Everything that arrives until the line stays quiet for quietMs.
    std::string Drain(int quietMs);
    // The far end goes away: the slave side then reads EIO.
    void CloseMaster();

private:
    int FMaster = -1;
    // Kept open so that the slave path stays valid until the test closes the master.
    int FSlave = -1;
    std::string FSlavePath;
};
