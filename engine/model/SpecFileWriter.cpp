/*
 * Stores an uploaded specification file through AtomicFile and turns a failed outcome into an
 * exception.
 */
#include "model/SpecFileWriter.h"

#include <cstring>
#include <stdexcept>

#include "AtomicFile.h"

void SpecFileWriter::write(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    AtomicFile::Outcome written = AtomicFile::write(path, text, AtomicFile::umasked(0666));
    // A failure to create the file is reported as "cannot create"; a failure at any later step is
    // reported as "cannot write".
    if (written.failed == AtomicFile::Step::Create)
        throw std::runtime_error("ERR: registerTransaction() - cannot create " + path + ": " +
                                 std::strerror(written.error));
    if (!written)
        throw std::runtime_error("ERR: registerTransaction() - cannot write " + path + ": " +
                                 std::strerror(written.error));
}
