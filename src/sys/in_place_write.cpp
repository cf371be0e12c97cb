#include "sys/in_place_write.h"

#include "sys/fd.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::sys {

Status write_in_place(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        return fail(Error::os());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(Error::os());
    const auto old_size = static_cast<std::size_t>(st.st_size);
    // The room is reserved without growing the file: a crash before the data is written must
    // not leave the old content padded with zeros. Where the file system cannot reserve, the
    // writes themselves find out.
    if (bytes.size() > old_size &&
        ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL)
        return fail(Error::os());
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(Error::os());
        }
        done += static_cast<std::size_t>(n);
    }
    if (bytes.size() < old_size && ::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0)
        return fail(Error::os());
    if (::fsync(fd.get()) != 0)
        return fail(Error::os());
    if (::close(fd.release()) != 0)
        return fail(Error::os());
    return ok();
}

} // namespace kiv::sys
