// A library named like the source manager that exports no DSM_Entry.
extern "C" int NotTheManagerEntry() { return 0; }
