// The add-in's index from Kestora documents to document objects, and the
// small view services shared by the add-in.
#pragma once

#include "kestora/kestora.h"

#include <map>

class CReveng;
class CKestoraDocument;
class CKestoraPart;
class CDocView;

// Each map holds one reference on the document and one on the object.
extern std::map<IKestoraDoc*, CKestoraDocument*> g_AllDocuments;
extern std::map<IKestoraDoc*, CKestoraPart*> g_PartDocuments;

// Creates and registers the document object of an unregistered document.
int RegisterDocument(CReveng* addin, IKestoraDoc* doc);
// Creates, initialises and registers a part object for a part document.
CKestoraPart* CreatePartDocument(CReveng* addin, IKestoraDoc* doc);
bool FindPartDocument(IKestoraDoc* doc, CKestoraPart** part);
// The part object of Kestora's active document; null when it is no part.
CKestoraPart* ActivePartObject();
CKestoraDocument* FindDocument(IKestoraDoc* doc);
bool FindDocView(IKestoraDoc* doc, IKestoraModelView* view, CDocView** docView);
void UnregisterDocument(IKestoraDoc* doc);
// Points g_pActivePartDoc at Kestora's active document when it is a part,
// and clears it otherwise.
void FollowActivePartDocument(IKestoraApp* app);
int RedrawDocumentViews(IKestoraDoc* doc);
bool IsViewDrawingAllowed();

// A point between model and view coordinates, in place.  The view transform
// turns vectors without its translation, which is added or taken off here.
void ModelToViewPoint(IKestoraApp* app, IKestoraModelView* view, double& x, double& y, double& z);
void ViewToModelPoint(IKestoraApp* app, IKestoraModelView* view, double& x, double& y, double& z);

// The mouse cursor for an entity type (the wait cursor while busy); a type
// without a cursor of its own keeps the current one.
void SetEntityCursor(int entityType, int busy);
// The cursor number of the table, 0 for none.
int EntityCursorId(int entityType, int busy);
