/* write_file: errno kept from the step that failed; see file_writer.h. */
#include "file_writer.h"

#include <cerrno>

namespace ppdemo {

int write_file(const std::string &path, const std::function<void(std::FILE *)> &write)
{
    std::FILE *out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return errno;
    errno = 0;
    write(out);
    /* A write error leaves errno set by the write that failed; one found
     * only at the flush, by fclose. EIO when neither says more. */
    const int write_error = std::ferror(out) != 0 ? (errno != 0 ? errno : EIO) : 0;
    errno = 0;
    if (std::fclose(out) != 0 && write_error == 0)
        return errno != 0 ? errno : EIO;
    return write_error;
}

} // namespace ppdemo
