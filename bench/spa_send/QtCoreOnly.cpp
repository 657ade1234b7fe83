// A program that loads QtCore (and with it ICU, GLib and PCRE2) and does nothing else: what loading
// them costs a process's start.
#include <QString>

int main(int argc, char**) {
    return QString::number(argc).size() - 1;
}
