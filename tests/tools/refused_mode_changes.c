/* Preloaded into a tool by the tests (LD_PRELOAD): every change of a file's
 * mode, owner or group fails with EPERM, as on a file system that refuses
 * them (a FUSE mount without chmod, a FAT or NTFS mount of another user). */
#include <errno.h>
#include <sys/types.h>

static int refused(void)
{
    errno = EPERM;
    return -1;
}

int chmod(const char* path, mode_t mode) { return (void)path, (void)mode, refused(); }
int fchmod(int fd, mode_t mode) { return (void)fd, (void)mode, refused(); }
int fchmodat(int folder, const char* path, mode_t mode, int flags)
{
    return (void)folder, (void)path, (void)mode, (void)flags, refused();
}
int lchmod(const char* path, mode_t mode) { return (void)path, (void)mode, refused(); }
int chown(const char* path, uid_t owner, gid_t group) { return (void)path, (void)owner, (void)group, refused(); }
int fchown(int fd, uid_t owner, gid_t group) { return (void)fd, (void)owner, (void)group, refused(); }
int lchown(const char* path, uid_t owner, gid_t group) { return (void)path, (void)owner, (void)group, refused(); }
int fchownat(int folder, const char* path, uid_t owner, gid_t group, int flags)
{
    return (void)folder, (void)path, (void)owner, (void)group, (void)flags, refused();
}
