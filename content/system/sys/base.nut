// Start-up script of the demo game: runs once, before the log and the
// settings files are opened, and names the folder they live in.
setAppDir("orvandel-demo");
