// The sync commands through their rows against the fake account site.
