"""Who the tests run as, and where the system's programs are.

CTest runs every case through scripts/in-netns: as the machine's root, or,
for an ordinary user, as the root of a user namespace that maps only that
user, where no other user (nobody, postfix) exists and nothing can switch
to one."""
import os
import shutil


def mapped(uid):
    """Whether the user id exists in this process's user namespace."""
    with open("/proc/self/uid_map") as uid_map:
        for line in uid_map:
            inside, _, count = (int(field) for field in line.split())
            if inside <= uid < inside + count:
                return True
    return False


def can_switch_users():
    """Root that can become another user (nobody, at least): the machine's
    root, not the root of a user namespace made for an ordinary user."""
    return os.geteuid() == 0 and mapped(65534)


def system_program(name):
    """The path of a program of the system's packages, also where PATH lacks
    the administrator's directories (an ordinary user's has no /usr/sbin,
    where Postfix's tools and dnsmasq lie); None when it is not installed."""
    return shutil.which(name) or next(
        (path for path in (f"/usr/sbin/{name}", f"/sbin/{name}") if os.access(path, os.X_OK)), None)
