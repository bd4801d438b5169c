// The browser build lays text out and draws it with the page's canvas (web/page/canvas_text.cpp),
// not with SDL_ttf: the painter's text header names the font type only.
#pragma once
typedef struct _TTF_Font TTF_Font;
