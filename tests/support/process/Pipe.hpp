#pragma once

#include <chrono>
#include <string>

namespace korvan::test {

// A pipe whose ends close themselves (and on exec): the way a test reads what a child writes.
class Pipe {
  public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    // Once the child holds its copy: the reader then sees the end of the output when it ends.
    void closeWriteEnd();

    // The first line the writer sends, without its newline. Throws std::runtime_error when the
    // output ends first or no line came within the limit.
    std::string readFirstLine(std::chrono::milliseconds limit);

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace korvan::test
