host.done(0);
