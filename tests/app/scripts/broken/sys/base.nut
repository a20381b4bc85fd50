setAppDir("before-the-error");
local t = {};
t.missing.call();
