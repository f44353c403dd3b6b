// wq1dump's streams beyond a plain file are POSIX's: pipes, FIFOs, /dev/zero and address-
// space limits. On Windows its files are plain files, which the tests common to both
// systems cover.
