setAppDir("../outside");
