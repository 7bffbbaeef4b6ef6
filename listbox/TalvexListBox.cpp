// TalvexListBox: the entity list control of the add-in's pages.
extern "C" const char* TalvexListBoxName() { return "TalvexListBox"; }
