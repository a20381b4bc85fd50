setAppDir("from-base-script");
