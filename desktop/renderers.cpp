#include "desktop/renderers.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/world.h"

namespace desktop {

namespace {
// Whether the renderer's OpenGL is drawn by the processor (a machine without a graphics
// driver: a virtual machine, a remote desktop). Such a rasteriser spends several cores on
// every frame and presents through itself; SDL's own software renderer showing the frame
// through shared memory costs a fraction of that.
bool DrawsOpenGlInSoftware(SDL_Renderer* renderer) {
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString ? getString(kGlRenderer) : nullptr;
  if (!name) return false;
  std::string n(reinterpret_cast<const char*>(name));
  for (const char* soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (n.find(soft) != std::string::npos) return true;
  return false;
}

engine::Image ToImage(const void* pixels, int pitch, int w, int h) {
  engine::Image img;
  img.width = w;
  img.height = h;
  img.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int y = 0; y < h; ++y) {
    auto* row =
        reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
    uint8_t* out = &img.rgb[static_cast<size_t>(y) * static_cast<size_t>(w) * 3];
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];  // ARGB8888
      out[x * 3] = static_cast<uint8_t>(p >> 16);
      out[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
      out[x * 3 + 2] = static_cast<uint8_t>(p);
    }
  }
  return img;
}
}  // namespace

// --- offscreen ---

OffscreenRenderer::OffscreenRenderer(int width, int height) {
  if (width <= 0 || height <= 0) throw std::invalid_argument("offscreen renderer: the size must be above 0");
  surface_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!surface_) throw std::runtime_error(std::string("offscreen renderer: no surface: ") + SDL_GetError());
  renderer_ = SDL_CreateSoftwareRenderer(surface_);
  if (!renderer_) {
    SDL_FreeSurface(surface_);
    throw std::runtime_error(std::string("offscreen renderer: no software renderer: ") + SDL_GetError());
  }
  SDL_FillRect(surface_, nullptr, 0xFF101418);
  text_ = std::make_unique<TextEngine>();
  painter_ = std::make_unique<Painter>(renderer_, *text_);
}

OffscreenRenderer::~OffscreenRenderer() {
  painter_.reset();
  text_.reset();
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (surface_) SDL_FreeSurface(surface_);
}

void OffscreenRenderer::Render(engine::World& world) {
  if (painter_->Draw(world, surface_->w, surface_->h)) SDL_RenderPresent(renderer_);
  ++frames_;
}

engine::Image OffscreenRenderer::Capture() const {
  return ToImage(surface_->pixels, surface_->pitch, surface_->w, surface_->h);
}

OffscreenRenderer& InstallOffscreenRenderer(engine::World& world, int width, int height) {
  auto r = std::make_unique<OffscreenRenderer>(width, height);
  OffscreenRenderer& ref = *r;
  world.SetRenderer(std::move(r));
  return ref;
}

// --- displays drawn in software ---

namespace software_gl {

namespace {
constexpr std::time_t kTrustSeconds = 7 * 24 * 3600;
// The file's lines: "DISPLAY UNIX-TIME".
std::vector<std::pair<std::string, std::time_t>> Read(const std::filesystem::path& file) {
  std::vector<std::pair<std::string, std::time_t>> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    long long at = 0;
    if (fields >> name >> at) out.emplace_back(name, static_cast<std::time_t>(at));
  }
  return out;
}
}  // namespace

std::filesystem::path File() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  std::filesystem::path dir;
  if (cache && *cache)
    dir = cache;
  else if (home && *home)
    dir = std::filesystem::path(home) / ".cache";
  else
    return {};
  return dir / "tumblefern" / "software-gl";
}

std::string CurrentDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* name = std::getenv(driver && std::strcmp(driver, "wayland") == 0 ? "WAYLAND_DISPLAY" : "DISPLAY");
  if (!driver || !name || !*name) return {};
  std::string display = std::string(driver) + ":" + name;
  for (char c : display)
    if (c == ' ' || c == '\n') return {};
  return display;
}

bool Remembered(const std::filesystem::path& file, const std::string& display, std::time_t now) {
  if (file.empty() || display.empty()) return false;
  for (const auto& [name, at] : Read(file))
    if (name == display && at <= now && now - at < kTrustSeconds) return true;
  return false;
}

void Remember(const std::filesystem::path& file, const std::string& display, std::time_t now) {
  if (file.empty() || display.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  std::filesystem::path next = file;
  next += ".next";
  {
    std::ofstream out(next, std::ios::trunc);
    for (const auto& [name, at] : Read(file))
      if (name != display) out << name << ' ' << static_cast<long long>(at) << '\n';
    out << display << ' ' << static_cast<long long>(now) << '\n';
    if (!out) return;
  }
  std::filesystem::rename(next, file, ec);
}

}  // namespace software_gl

// --- window ---

WindowRenderer::WindowRenderer(SDL_Window* window, bool vsync) : window_(window) {
  Uint32 flags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE | (vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  // A renderer the player asked for by name (SDL_RENDER_DRIVER) is kept whatever it is.
  const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
  const bool askedSoftware = asked && std::strcmp(asked, "software") == 0;
  const std::filesystem::path known = software_gl::File();
  const std::string display = software_gl::CurrentDisplay();
  const bool softwareGl = !(asked && *asked) && software_gl::Remembered(known, display, std::time(nullptr));
  // The software renderer's window surface would otherwise be tried on OpenGL first.
  if (askedSoftware || softwareGl) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!softwareGl) renderer_ = SDL_CreateRenderer(window, -1, flags);
  if (renderer_ && !(asked && *asked) && DrawsOpenGlInSoftware(renderer_)) {
    SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    software_gl::Remember(known, display, std::time(nullptr));
  }
  if (!renderer_) renderer_ = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
  if (!renderer_) throw std::runtime_error(std::string("window: no renderer: ") + SDL_GetError());
  SDL_RendererInfo info;
  if (SDL_GetRendererInfo(renderer_, &info) == 0) vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
  text_ = std::make_unique<TextEngine>();
  painter_ = std::make_unique<Painter>(renderer_, *text_);
}

WindowRenderer::~WindowRenderer() {
  painter_.reset();
  text_.reset();
  if (frame_) SDL_DestroyTexture(frame_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
}

Viewport WindowRenderer::viewport() const {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  // Mouse positions are in window coordinates, which differ from pixels on high-density
  // screens: map the view into window coordinates.
  int ww = 0, wh = 0;
  SDL_GetWindowSize(window_, &ww, &wh);
  return Viewport::Fit(ww > 0 ? ww : w, wh > 0 ? wh : h);
}

void WindowRenderer::Render(engine::World& world) {
  int w = 0, h = 0;
  SDL_GetRendererOutputSize(renderer_, &w, &h);
  if (w <= 0 || h <= 0) return;  // minimised
  if (!frame_ || w != frameW_ || h != frameH_) {
    if (frame_) SDL_DestroyTexture(frame_);
    frame_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
    frameW_ = w;
    frameH_ = h;
    painter_->Invalidate();
  }
  // Without a frame texture the painter draws straight into the window, whose contents do
  // not last from one frame to the next.
  if (!frame_) painter_->Invalidate();
  if (frame_) SDL_SetRenderTarget(renderer_, frame_);
  bool changed = painter_->Draw(world, w, h);
  if (frame_) SDL_SetRenderTarget(renderer_, nullptr);
  // A frame that changed nothing is not shown again: the window still shows it.
  if (changed) PresentAgain();
}

void WindowRenderer::PresentAgain() {
  if (frame_) {
    // The window's drawable size is read again every frame: the renderer's own viewport only
    // follows a size change once its event is pumped, and some window managers change the
    // size (F11) without one reaching it before the frame.
    SDL_RenderSetViewport(renderer_, nullptr);
    SDL_RenderCopy(renderer_, frame_, nullptr, nullptr);
  }
  SDL_RenderPresent(renderer_);
}

engine::Image WindowRenderer::Capture() const {
  if (!frame_) return engine::Image{};
  std::vector<uint32_t> px(static_cast<size_t>(frameW_) * static_cast<size_t>(frameH_));
  SDL_SetRenderTarget(renderer_, frame_);
  int rc = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), frameW_ * 4);
  SDL_SetRenderTarget(renderer_, nullptr);
  if (rc != 0) throw std::runtime_error(std::string("window: cannot read the last frame: ") + SDL_GetError());
  return ToImage(px.data(), frameW_ * 4, frameW_, frameH_);
}

}  // namespace desktop
