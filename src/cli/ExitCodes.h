#pragma once

// Exit statuses of tarrowin-knock; the README lists them.
namespace tarrowin::cli {

enum ExitCode : int {
    Success = 0,
    NoReply = 1,         // --ping: no echo reply within the timeout
    NotResolved = 2,     // the host could not be resolved (--ping, or a knock of the run, which sent nothing)
    NeedMoreParams = 3,  // the knock command is shorter than three characters
    ConversionError = 4, // a token's number is empty or out of range
    WrongPassword = 5,   // the profile file did not unlock (or changed meanwhile and no longer does)
    FileUnusable =
        6, // the profile file is missing, holds no entries, or cannot be read; or CONF of --import-knockd
    UnknownProfile = 7,   // no profile of that name
    WriteFailed = 8,      // the profile file could not be written
    PasswordMismatch = 9, // the new password and its confirmation differ, no password was given, or it is not
                          // text or too long
    NoIcmpSocket = 10, // --ping: no ICMP socket may be opened (needs root, CAP_NET_RAW or ping_group_range)
    DoorClosed = 11,   // --verify, --connect: the door did not answer after the last run
    NotAProfileFile = 12, // the path is no regular file, is larger than the limit, or is not a profile file
    FileBusy = 13,        // another program kept the profile file locked
    OutputFailed = 14,    // standard output could not be written (a reader that went away aside)
    ConnectionLost = 15,  // --connect: the connection through the door failed midway
    AgentFailed = 16, // --unlock: no runtime folder of the user's own, or memory that cannot be locked; or
                      // the agent of a profile file stopped answering
    NoSequencesLeft = 17, // --profile: the one-time door has no sequence left; nothing was sent
    Usage = 64,           // bad arguments
};

} // namespace tarrowin::cli
