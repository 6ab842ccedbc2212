# The console texts of a server start that the scripted start tests look for.
import os

BANNER = "Tovel Pendrake LINUX version 4.1.2"
# A service thread's last line at shutdown, once after the banner.
IDLE = ["The scheduler has finished."]
RUNNING = "Tovel Pendrake is now running."
FILE_CHECK = "An error occurred when doing a file system check."
MISSING_FILES = "Tovel was unable to open these database files:\n\n"
PRESS_ENTER = "Press Enter to continue ..."
EXITING = "Server exiting normally."
# The first line of the advice to a machine whose name resolves to 127.0.0.1.
HOST_ADVICE = "Your hostname configuration is currently invalid."
# What every command prints first when its user is not root (an ordinary
# user's run of the tests where no user namespace makes it root).
NOT_ROOT = ("This program should be run as root.\nError messages after this point are likely due to your not "
            "running as root.\n==========\n\n\n")


def printed_here(text):
    """A command's whole output as this user sees it."""
    return (NOT_ROOT if os.getuid() != 0 else "") + text
