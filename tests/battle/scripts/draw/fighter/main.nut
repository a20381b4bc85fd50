// A player without a model: it stands where the stage puts it.
function init() {}
