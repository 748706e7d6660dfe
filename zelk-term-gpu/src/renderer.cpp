/*
 * Draws a render list with Vulkan, into a window's swap chain or into an image that is read back,
 * and offers a CPU rasteriser that computes the same picture. create builds the shared Gpu state
 * once; render and present both go through draw_frame, which builds the instances, brings the
 * atlas texture up to date, fills the per-frame buffers and records one command buffer.
 * Gpu::submit waits for the GPU to finish, and that wait is what lets a frame reuse or free its
 * resources straight after. Instance layouts, vertex attributes and the blend equation are tied
 * together across the pipelines, the atlas structures and rasterize_cpu.
 */
#include "zelk_term_gpu/renderer.hpp"

#include <X11/Xlib.h>
#define VK_USE_PLATFORM_XLIB_KHR
#include <vulkan/vulkan.h>
// Xlib's macros that clash with names below.
#undef None
#undef Bool
#undef Status
#undef Success

// Vulkan's create-info structures are written as {sType} with every other
// member zero, the API's own idiom.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace zelk_term_gpu {

namespace {

// SPIR-V is a stream of 32-bit words, so the shaders are word arrays; sizeof on them gives the
// byte count that Vulkan asks for.
const std::uint32_t kSolidVert[] =
#include "solid.vert.inc"
    ;
const std::uint32_t kSolidFrag[] =
#include "solid.frag.inc"
    ;
const std::uint32_t kGlyphVert[] =
#include "glyph.vert.inc"
    ;
const std::uint32_t kGlyphFrag[] =
#include "glyph.frag.inc"
    ;

// Four bytes per pixel in RGBA order: the readback size and the byte order that render returns
// rest on this format.
constexpr VkFormat kTargetFormat = VK_FORMAT_R8G8B8A8_UNORM;

zelk::Error vk_error(const char* what, VkResult r) { return zelk::Error{fmt::format("{}: VkResult {}", what, static_cast<int>(r))}; }

// Leaves the calling function with an error on anything but VK_SUCCESS, so it fits only functions
// that return a zelk::Result. Calls with other acceptable results, such as acquire and present,
// are checked by hand.
#define ZELK_VK(call, what)                                     \
  do {                                                          \
    VkResult r_ = (call);                                       \
    if (r_ != VK_SUCCESS) return std::unexpected(vk_error(what, r_)); \
  } while (0)

// Plain handles without a destructor: a copy refers to the same buffer, and whoever holds it last
// must call destroy_buffer. The memory stays mapped for the buffer's whole life.
struct Buffer {
  VkBuffer buffer = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkDeviceSize size = 0;
  void* mapped = nullptr;
};

// A width and height of 0 mean no image yet, so the size comparisons in draw_frame create one on
// first use.
struct Image {
  VkImage image = VK_NULL_HANDLE;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  VkImageView view = VK_NULL_HANDLE;
  std::uint32_t width = 0, height = 0;
};

}  // namespace

// Every handle starts as null, so the destructor can also clean up a Gpu whose setup stopped
// halfway.
struct Gpu {
  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical = VK_NULL_HANDLE;
  VkPhysicalDeviceProperties props{};
  VkDevice device = VK_NULL_HANDLE;
  VkQueue queue = VK_NULL_HANDLE;
  std::uint32_t family = 0;
  VkCommandPool pool = VK_NULL_HANDLE;
  VkCommandBuffer cmd = VK_NULL_HANDLE;
  VkFence fence = VK_NULL_HANDLE;
  VkRenderPass pass = VK_NULL_HANDLE;
  VkDescriptorSetLayout solid_layout = VK_NULL_HANDLE, glyph_layout = VK_NULL_HANDLE;
  VkPipelineLayout solid_pl = VK_NULL_HANDLE, glyph_pl = VK_NULL_HANDLE;
  VkPipeline solid_pipe = VK_NULL_HANDLE, glyph_pipe = VK_NULL_HANDLE;
  VkDescriptorPool descriptors = VK_NULL_HANDLE;
  VkDescriptorSet solid_set = VK_NULL_HANDLE, glyph_set = VK_NULL_HANDLE;
  VkSampler sampler = VK_NULL_HANDLE;
  Buffer uniforms, quad;
  Image atlas;
  Image target;
  VkFramebuffer framebuffer = VK_NULL_HANDLE;
  // The format the render pass and the pipelines are built for; a window replaces it with one its
  // surface offers.
  VkFormat format = kTargetFormat;
  // A window's surface and its swap chain.
  VkSurfaceKHR surface = VK_NULL_HANDLE;
  VkColorSpaceKHR color_space = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
  VkSwapchainKHR swapchain = VK_NULL_HANDLE;
  std::vector<VkImageView> chain_views;
  // Indexed, like chain_views, by the image number that acquiring returns.
  std::vector<VkFramebuffer> chain_framebuffers;
  // The size the chain really has, which can differ from the size asked for; present draws at this
  // one.
  VkExtent2D chain_extent{0, 0};
  // Acquiring an image signals the first and the submission waits for it; the submission signals
  // the second and presenting waits for that.
  VkSemaphore acquired = VK_NULL_HANDLE, rendered = VK_NULL_HANDLE;

  // Framebuffers refer to views and views to the chain's images, so they go in that order. The
  // images belong to the swap chain and are not destroyed singly. The device must be idle, which
  // both callers see to.
  void destroy_chain() {
    for (auto fb : chain_framebuffers) vkDestroyFramebuffer(device, fb, nullptr);
    for (auto v : chain_views) vkDestroyImageView(device, v, nullptr);
    chain_framebuffers.clear();
    chain_views.clear();
    if (swapchain) vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
  }

  zelk::Result<void> make_chain(std::uint32_t width, std::uint32_t height) {
    // The old framebuffers and views are destroyed below, so no command may still be using them.
    vkDeviceWaitIdle(device);
    VkSurfaceCapabilitiesKHR caps;
    ZELK_VK(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps), "surface capabilities");
    VkExtent2D extent{std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1)};
    // A width of all ones means that the surface takes its size from the swap chain. Otherwise the
    // surface's own size must be used: asked for 800 by 600 while the window is 790 by 600, the
    // chain gets 790 by 600.
    if (caps.currentExtent.width != 0xFFFFFFFFu) extent = caps.currentExtent;
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = surface;
    ci.minImageCount = std::max(caps.minImageCount, 2u);
    // A maximum of 0 means no upper limit, so it must not be used as a bound.
    if (caps.maxImageCount) ci.minImageCount = std::min(ci.minImageCount, caps.maxImageCount);
    ci.imageFormat = format;
    ci.imageColorSpace = color_space;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    // Opaque if the surface has it, else the lowest supported mode: x & -x keeps the lowest set
    // bit, so 1100 in binary gives 0100.
    ci.compositeAlpha = (caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                            ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                            : static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha & -caps.supportedCompositeAlpha);
    // FIFO is the one mode every Vulkan surface has to support, and it presents at the vertical
    // blank.
    ci.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = swapchain;
    VkSwapchainKHR next;
    ZELK_VK(vkCreateSwapchainKHR(device, &ci, nullptr, &next), "create swap chain");
    // The old chain had to live until here, since it was passed to the creation of the new one.
    destroy_chain();
    swapchain = next;
    chain_extent = extent;
    std::uint32_t n = 0;
    // The first call only asks for the count; the second fills the array.
    vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr);
    std::vector<VkImage> images(n);
    vkGetSwapchainImagesKHR(device, swapchain, &n, images.data());
    for (VkImage img : images) {
      VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      view.image = img;
      view.viewType = VK_IMAGE_VIEW_TYPE_2D;
      view.format = format;
      view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      VkImageView v;
      ZELK_VK(vkCreateImageView(device, &view, nullptr, &v), "create image view");
      // Stored at once, so destroy_chain can release it if a later step of the loop fails.
      chain_views.push_back(v);
      VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
      fb.renderPass = pass;
      fb.attachmentCount = 1;
      fb.pAttachments = &v;
      fb.width = extent.width;
      fb.height = extent.height;
      fb.layers = 1;
      VkFramebuffer f;
      ZELK_VK(vkCreateFramebuffer(device, &fb, nullptr, &f), "create framebuffer");
      chain_framebuffers.push_back(f);
    }
    return {};
  }

  ~Gpu() {
    if (device) {
      // Nothing may be destroyed while the device still works with it.
      vkDeviceWaitIdle(device);
      destroy_chain();
      if (acquired) vkDestroySemaphore(device, acquired, nullptr);
      if (rendered) vkDestroySemaphore(device, rendered, nullptr);
      destroy_target();
      destroy_image(atlas);
      destroy_buffer(uniforms);
      destroy_buffer(quad);
      // The calls from here on need no check, because Vulkan ignores null handles in its destroy
      // functions.
      vkDestroySampler(device, sampler, nullptr);
      // Destroying the pool frees its descriptor sets too, just as the command pool below frees
      // cmd.
      vkDestroyDescriptorPool(device, descriptors, nullptr);
      vkDestroyPipeline(device, solid_pipe, nullptr);
      vkDestroyPipeline(device, glyph_pipe, nullptr);
      vkDestroyPipelineLayout(device, solid_pl, nullptr);
      vkDestroyPipelineLayout(device, glyph_pl, nullptr);
      vkDestroyDescriptorSetLayout(device, solid_layout, nullptr);
      vkDestroyDescriptorSetLayout(device, glyph_layout, nullptr);
      vkDestroyRenderPass(device, pass, nullptr);
      vkDestroyFence(device, fence, nullptr);
      vkDestroyCommandPool(device, pool, nullptr);
      vkDestroyDevice(device, nullptr);
    }
    // The surface belongs to the instance but the swap chain depends on it, so it goes after the
    // device and before the instance.
    if (surface) vkDestroySurfaceKHR(instance, surface, nullptr);
    if (instance) vkDestroyInstance(instance, nullptr);
  }

  std::uint32_t memory_type(std::uint32_t bits, VkMemoryPropertyFlags want) const {
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(physical, &mp);
    // Bit i of bits says whether type i suits the resource: with bits 1010 in binary only types 1
    // and 3 are looked at, and the first that has all the wanted properties wins.
    for (std::uint32_t i = 0; i < mp.memoryTypeCount; ++i)
      if ((bits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want) return i;
    return 0;
  }

  zelk::Result<Buffer> buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    Buffer b;
    // Vulkan refuses buffers of size 0, and a frame without solids or glyphs asks for just that,
    // so there is a minimum of 16 bytes.
    b.size = std::max<VkDeviceSize>(size, 16);
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = b.size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ZELK_VK(vkCreateBuffer(device, &info, nullptr, &b.buffer), "create buffer");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(device, b.buffer, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    // Host-visible memory can be mapped, and coherent memory needs no flush after a memcpy nor an
    // invalidate before reading.
    alloc.memoryTypeIndex =
        memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    ZELK_VK(vkAllocateMemory(device, &alloc, nullptr, &b.memory), "allocate buffer");
    vkBindBufferMemory(device, b.buffer, b.memory, 0);
    ZELK_VK(vkMapMemory(device, b.memory, 0, b.size, 0, &b.mapped), "map buffer");
    return b;
  }
  void destroy_buffer(Buffer& b) {
    if (b.buffer) vkDestroyBuffer(device, b.buffer, nullptr);
    if (b.memory) vkFreeMemory(device, b.memory, nullptr);
    // Freeing the memory also ends its mapping. The reset to empty makes a second call harmless.
    b = Buffer{};
  }

  zelk::Result<Image> image(std::uint32_t w, std::uint32_t h, VkFormat format, VkImageUsageFlags usage) {
    Image img;
    img.width = w;
    img.height = h;
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {w, h, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    // New images have no defined layout, so their first use must be a transition from UNDEFINED,
    // by a barrier or by the render pass.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    ZELK_VK(vkCreateImage(device, &info, nullptr, &img.image), "create image");
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, img.image, &req);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    // Device-local memory with optimal tiling is not written by the CPU here; pixels get in
    // through a staging buffer and a copy.
    alloc.memoryTypeIndex = memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    ZELK_VK(vkAllocateMemory(device, &alloc, nullptr, &img.memory), "allocate image");
    vkBindImageMemory(device, img.image, img.memory, 0);
    VkImageViewCreateInfo view{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view.image = img.image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    ZELK_VK(vkCreateImageView(device, &view, nullptr, &img.view), "create image view");
    return img;
  }
  void destroy_image(Image& img) {
    // The view refers to the image and the image is bound to the memory, hence the order.
    if (img.view) vkDestroyImageView(device, img.view, nullptr);
    if (img.image) vkDestroyImage(device, img.image, nullptr);
    if (img.memory) vkFreeMemory(device, img.memory, nullptr);
    img = Image{};
  }
  void destroy_target() {
    // The framebuffer refers to the target's view, so it goes first.
    if (framebuffer) vkDestroyFramebuffer(device, framebuffer, nullptr);
    framebuffer = VK_NULL_HANDLE;
    destroy_image(target);
  }

  zelk::Result<VkShaderModule> shader(const std::uint32_t* code, std::size_t bytes) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = bytes;
    info.pCode = code;
    VkShaderModule m;
    ZELK_VK(vkCreateShaderModule(device, &info, nullptr, &m), "create shader");
    return m;
  }

  // Builds both pipelines; glyph selects the larger instance and its extra attribute. The render
  // pass and the layout must exist before the call.
  zelk::Result<VkPipeline> pipeline(VkPipelineLayout layout, const std::uint32_t* vs, std::size_t vs_bytes,
                                    const std::uint32_t* fs, std::size_t fs_bytes, bool glyph) {
    auto v = shader(vs, vs_bytes);
    if (!v) return std::unexpected(v.error());
    auto f = shader(fs, fs_bytes);
    if (!f) return std::unexpected(f.error());
    VkPipelineShaderStageCreateInfo stages[2] = {{VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO},
                                                 {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO}};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = *v;
    stages[0].pName = "main";
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = *f;
    stages[1].pName = "main";
    // Binding 0 steps per vertex through the quad's corners, two floats or 8 bytes each. Binding 1
    // steps per instance and its stride must equal sizeof(GlyphInstance), 48, or
    // sizeof(SolidInstance), 32.
    VkVertexInputBindingDescription bindings[2] = {{0, 8, VK_VERTEX_INPUT_RATE_VERTEX},
                                                   {1, glyph ? 48u : 32u, VK_VERTEX_INPUT_RATE_INSTANCE}};
    // Each entry is location, binding, format and byte offset. Offset 0 is the rectangle; offset
    // 16 is the colour of a solid but the uv of a glyph, whose colour follows at 32. A change to
    // the instance structures must be repeated here.
    std::vector<VkVertexInputAttributeDescription> attrs = {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0},
                                                            {1, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 0},
                                                            {2, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 16}};
    if (glyph) attrs.push_back({3, 1, VK_FORMAT_R32G32B32A32_SFLOAT, 32});
    VkPipelineVertexInputStateCreateInfo input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    input.vertexBindingDescriptionCount = 2;
    input.pVertexBindingDescriptions = bindings;
    input.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(attrs.size());
    input.pVertexAttributeDescriptions = attrs.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    // Only the counts are fixed; the rectangles are set while recording, so a new size needs no
    // new pipeline.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the winding of the quad's two triangles does not matter.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState blend{};
    // Colour 0.4 with alpha 0.25 over 0.8 gives 0.4 * 0.25 + 0.8 * 0.75 = 0.7. Alpha uses factor
    // ONE for the source, so drawing over an opaque pixel leaves it opaque: 0.25 + 1 * 0.75 = 1.
    // The blend in rasterize_cpu must follow the same equation.
    blend.blendEnable = VK_TRUE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = 0xF;
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &blend;
    VkDynamicState dyn[2] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &ms;
    info.pColorBlendState = &cb;
    info.pDynamicState = &dynamic;
    info.layout = layout;
    info.renderPass = pass;
    VkPipeline p;
    // The result is kept, not returned at once, so that both shader modules are freed on failure
    // as well. A finished pipeline no longer needs them.
    VkResult r = vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &p);
    vkDestroyShaderModule(device, *v, nullptr);
    vkDestroyShaderModule(device, *f, nullptr);
    if (r != VK_SUCCESS) return std::unexpected(vk_error("create pipeline", r));
    return p;
  }

  // Runs one command buffer to completion.
  template <class F>
  zelk::Result<void> submit(F&& record, bool chained = false) {
    // One command buffer serves all submissions. It can be reset here because the previous submit
    // waited for its fence.
    vkResetCommandBuffer(cmd, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    ZELK_VK(vkBeginCommandBuffer(cmd, &begin), "begin commands");
    record(cmd);
    ZELK_VK(vkEndCommandBuffer(cmd), "end commands");
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    // Only writing colour waits for the acquired image; earlier stages, such as the atlas upload,
    // may run before it is available.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    // Offscreen frames have no acquire or present to be ordered with, so they use no semaphores.
    if (chained) {
      submit.waitSemaphoreCount = 1;
      submit.pWaitSemaphores = &acquired;
      submit.pWaitDstStageMask = &wait_stage;
      submit.signalSemaphoreCount = 1;
      submit.pSignalSemaphores = &rendered;
    }
    // The fence is still signalled from the previous submission and must be unsignalled when it is
    // submitted again.
    vkResetFences(device, 1, &fence);
    ZELK_VK(vkQueueSubmit(queue, 1, &submit, fence), "submit");
    // Blocks without a time limit. When this returns success, draw_frame may read the readback
    // buffer and free the frame's buffers.
    ZELK_VK(vkWaitForFences(device, 1, &fence, VK_TRUE, UINT64_MAX), "wait");
    return {};
  }
};

namespace {

// Moves the image to a new layout and makes dst_stage wait until the writes of src_stage are done
// and visible. It covers the single mip level and layer that Gpu::image creates.
void barrier(VkCommandBuffer cmd, VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src,
             VkAccessFlags dst, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
  VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
  b.oldLayout = from;
  b.newLayout = to;
  b.srcAccessMask = src;
  b.dstAccessMask = dst;
  // The program uses a single queue family, so no ownership passes between queues.
  b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
  b.image = image;
  b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
  vkCmdPipelineBarrier(cmd, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

}  // namespace

zelk::Result<std::unique_ptr<Renderer>> Renderer::create_offscreen(float font_size) { return create(font_size, nullptr); }

zelk::Result<std::unique_ptr<Renderer>> Renderer::create_for_window(float font_size, const XlibWindow& window) {
  return create(font_size, &window);
}

// The steps build on one another: instance, surface, device, render pass, layouts, pipelines,
// descriptors, buffers and at last the swap chain. A null window leaves out everything that
// concerns a surface.
zelk::Result<std::unique_ptr<Renderer>> Renderer::create(float font_size, const XlibWindow* window) {
  // Owned from the start, so an early return runs ~Gpu on whatever has been created so far.
  auto gpu = std::make_unique<Gpu>();
  VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
  app.pApplicationName = "zelk-term";
  app.apiVersion = VK_API_VERSION_1_1;
  VkInstanceCreateInfo ii{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
  ii.pApplicationInfo = &app;
  const char* surface_exts[] = {VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XLIB_SURFACE_EXTENSION_NAME};
  // The surface extensions must be enabled on the instance before a surface can be made. Offscreen
  // use asks for none and so needs no display.
  if (window) {
    ii.enabledExtensionCount = 2;
    ii.ppEnabledExtensionNames = surface_exts;
  }
  ZELK_VK(vkCreateInstance(&ii, nullptr, &gpu->instance), "create instance");
  if (window) {
    VkXlibSurfaceCreateInfoKHR si{VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR};
    si.dpy = static_cast<Display*>(window->display);
    si.window = static_cast<::Window>(window->window);
    ZELK_VK(vkCreateXlibSurfaceKHR(gpu->instance, &si, nullptr, &gpu->surface), "create surface");
  }
  std::uint32_t count = 0;
  vkEnumeratePhysicalDevices(gpu->instance, &count, nullptr);
  if (count == 0) return zelk::fail("no Vulkan device");
  std::vector<VkPhysicalDevice> devices(count);
  vkEnumeratePhysicalDevices(gpu->instance, &count, devices.data());
  // The first device listed is taken, without a comparison.
  gpu->physical = devices[0];
  vkGetPhysicalDeviceProperties(gpu->physical, &gpu->props);
  std::uint32_t families = 0;
  vkGetPhysicalDeviceQueueFamilyProperties(gpu->physical, &families, nullptr);
  std::vector<VkQueueFamilyProperties> fam(families);
  vkGetPhysicalDeviceQueueFamilyProperties(gpu->physical, &families, fam.data());
  bool found = false;
  for (std::uint32_t i = 0; i < families; ++i)
    if (fam[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
      // Starts as true so that, without a surface, any graphics family will do. With one, the
      // family must be able to present too, as a single queue both draws and presents.
      VkBool32 present = VK_TRUE;
      if (gpu->surface) vkGetPhysicalDeviceSurfaceSupportKHR(gpu->physical, i, gpu->surface, &present);
      if (!present) continue;
      gpu->family = i;
      found = true;
      break;
    }
  if (!found) return zelk::fail("no graphics queue");
  const float priority = 1.0f;
  VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
  qi.queueFamilyIndex = gpu->family;
  qi.queueCount = 1;
  qi.pQueuePriorities = &priority;
  VkDeviceCreateInfo di{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
  di.queueCreateInfoCount = 1;
  di.pQueueCreateInfos = &qi;
  const char* swapchain_ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
  // Swap chains are a device extension, separate from the instance's surface extensions.
  if (window) {
    di.enabledExtensionCount = 1;
    di.ppEnabledExtensionNames = &swapchain_ext;
  }
  ZELK_VK(vkCreateDevice(gpu->physical, &di, nullptr, &gpu->device), "create device");
  vkGetDeviceQueue(gpu->device, gpu->family, 0, &gpu->queue);
  VkDevice dev = gpu->device;

  VkCommandPoolCreateInfo pi{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  // Without this flag submit could not reset the command buffer by itself.
  pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
  pi.queueFamilyIndex = gpu->family;
  ZELK_VK(vkCreateCommandPool(dev, &pi, nullptr, &gpu->pool), "create command pool");
  VkCommandBufferAllocateInfo ca{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
  ca.commandPool = gpu->pool;
  ca.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
  ca.commandBufferCount = 1;
  ZELK_VK(vkAllocateCommandBuffers(dev, &ca, &gpu->cmd), "allocate commands");
  VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
  ZELK_VK(vkCreateFence(dev, &fi, nullptr, &gpu->fence), "create fence");

  if (window) {
    // 8-bit BGRA, else RGBA, not sRGB; else what the surface offers first.
    std::uint32_t n = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu->physical, gpu->surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu->physical, gpu->surface, &n, formats.data());
    // Starts from the surface's first format; the loop below replaces it if a preferred one is
    // offered.
    gpu->format = n ? formats[0].format : VK_FORMAT_B8G8R8A8_UNORM;
    gpu->color_space = n ? formats[0].colorSpace : VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    // UNORM formats store the shader's values without sRGB encoding, as the offscreen target does.
    // The colour space is taken from the same entry, because a surface offers the two as a pair.
    for (VkFormat want : {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM}) {
      auto it = std::find_if(formats.begin(), formats.end(), [&](const VkSurfaceFormatKHR& f) { return f.format == want; });
      if (it != formats.end()) {
        gpu->format = it->format;
        gpu->color_space = it->colorSpace;
        break;
      }
    }
  }
  VkAttachmentDescription color{};
  // Must be the format of every image drawn into, so the surface's format has to be settled first.
  color.format = gpu->format;
  color.samples = VK_SAMPLE_COUNT_1_BIT;
  color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
  color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
  color.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
  color.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
  // The old contents are cleared anyway, so they need not survive the transition; this also fits
  // an image that was never used.
  color.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  // The pass itself leaves the image in the layout needed next, ready for presenting or for the
  // copy to the readback buffer, so no barrier follows it.
  color.finalLayout = window ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
  VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  VkSubpassDescription sub{};
  sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  sub.colorAttachmentCount = 1;
  sub.pColorAttachments = &ref;
  VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
  rp.attachmentCount = 1;
  rp.pAttachments = &color;
  rp.subpassCount = 1;
  rp.pSubpasses = &sub;
  ZELK_VK(vkCreateRenderPass(dev, &rp, nullptr, &gpu->pass), "create render pass");

  // Binding 0 carries the picture size for the vertex shaders, binding 1 the atlas for the glyph
  // fragment shader. Solids use the first alone.
  VkDescriptorSetLayoutBinding ubo{0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT, nullptr};
  VkDescriptorSetLayoutBinding tex{1, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr};
  VkDescriptorSetLayoutBinding glyph_bindings[2] = {ubo, tex};
  VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  li.bindingCount = 1;
  li.pBindings = &ubo;
  ZELK_VK(vkCreateDescriptorSetLayout(dev, &li, nullptr, &gpu->solid_layout), "create layout");
  li.bindingCount = 2;
  li.pBindings = glyph_bindings;
  ZELK_VK(vkCreateDescriptorSetLayout(dev, &li, nullptr, &gpu->glyph_layout), "create layout");
  VkPipelineLayoutCreateInfo pl{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pl.setLayoutCount = 1;
  pl.pSetLayouts = &gpu->solid_layout;
  ZELK_VK(vkCreatePipelineLayout(dev, &pl, nullptr, &gpu->solid_pl), "create pipeline layout");
  pl.pSetLayouts = &gpu->glyph_layout;
  ZELK_VK(vkCreatePipelineLayout(dev, &pl, nullptr, &gpu->glyph_pl), "create pipeline layout");
  // sizeof works here because the shaders are arrays; inside pipeline they are only pointers, so
  // the byte counts are passed along.
  auto solid = gpu->pipeline(gpu->solid_pl, kSolidVert, sizeof kSolidVert, kSolidFrag, sizeof kSolidFrag, false);
  if (!solid) return std::unexpected(solid.error());
  gpu->solid_pipe = *solid;
  auto glyph = gpu->pipeline(gpu->glyph_pl, kGlyphVert, sizeof kGlyphVert, kGlyphFrag, sizeof kGlyphFrag, true);
  if (!glyph) return std::unexpected(glyph.error());
  gpu->glyph_pipe = *glyph;

  // Exactly what the two sets need: a uniform buffer each and one sampler.
  VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 2}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1}};
  VkDescriptorPoolCreateInfo dp{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  dp.maxSets = 2;
  dp.poolSizeCount = 2;
  dp.pPoolSizes = sizes;
  ZELK_VK(vkCreateDescriptorPool(dev, &dp, nullptr, &gpu->descriptors), "create descriptor pool");
  VkDescriptorSetLayout set_layouts[2] = {gpu->solid_layout, gpu->glyph_layout};
  VkDescriptorSet sets[2];
  VkDescriptorSetAllocateInfo da{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
  da.descriptorPool = gpu->descriptors;
  da.descriptorSetCount = 2;
  da.pSetLayouts = set_layouts;
  ZELK_VK(vkAllocateDescriptorSets(dev, &da, sets), "allocate descriptor sets");
  // The sets come back in the order of set_layouts.
  gpu->solid_set = sets[0];
  gpu->glyph_set = sets[1];

  VkSamplerCreateInfo si{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  // Linear filtering that clamps at the edges; rasterize_cpu imitates both, so a change here must
  // be made there too.
  si.magFilter = VK_FILTER_LINEAR;
  si.minFilter = VK_FILTER_LINEAR;
  si.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  si.maxLod = 32.0f;
  si.maxAnisotropy = 1.0f;
  ZELK_VK(vkCreateSampler(dev, &si, nullptr, &gpu->sampler), "create sampler");

  // Room for the four floats that draw_frame writes for each frame.
  auto uniforms = gpu->buffer(16, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  if (!uniforms) return std::unexpected(uniforms.error());
  gpu->uniforms = *uniforms;
  auto quad = gpu->buffer(48, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  if (!quad) return std::unexpected(quad.error());
  gpu->quad = *quad;
  // Two triangles that cover the unit square: (0,0) (1,0) (0,1) and (0,1) (1,0) (1,1). Twelve
  // floats make the 48 bytes.
  const float unit[12] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
  std::memcpy(gpu->quad.mapped, unit, sizeof unit);
  VkDescriptorBufferInfo bi{gpu->uniforms.buffer, 0, 16};
  VkWriteDescriptorSet writes[2] = {{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}, {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET}};
  for (int i = 0; i < 2; ++i) {
    writes[i].dstSet = sets[i];
    // Only binding 0 is written here. The atlas at binding 1 has no image yet; draw_frame writes
    // it when it first creates the texture.
    writes[i].dstBinding = 0;
    writes[i].descriptorCount = 1;
    writes[i].descriptorType = VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER;
    writes[i].pBufferInfo = &bi;
  }
  vkUpdateDescriptorSets(dev, 2, writes, 0, nullptr);

  if (window) {
    VkSemaphoreCreateInfo sem{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    ZELK_VK(vkCreateSemaphore(dev, &sem, nullptr, &gpu->acquired), "create semaphore");
    ZELK_VK(vkCreateSemaphore(dev, &sem, nullptr, &gpu->rendered), "create semaphore");
    // Comes late because the chain's framebuffers need the render pass.
    if (auto c = gpu->make_chain(window->width, window->height); !c) return std::unexpected(c.error());
  }
  std::unique_ptr<Renderer> r(new Renderer());
  // Read before gpu is moved into the renderer below.
  std::uint32_t max_side = gpu->props.limits.maxImageDimension2D;
  // A limit of 512 on a device that allows 16384 gives 512; 0 keeps the device's own.
  if (window && window->image_limit > 0) max_side = std::min(max_side, window->image_limit);
  r->gpu_ = std::move(gpu);
  // The atlas starts at 1024 a side, or at max_side if that is smaller.
  r->atlas_ = std::make_unique<Atlas>(1024, font_size, max_side);
  return r;
}

Renderer::~Renderer() = default;

std::uint32_t Renderer::max_image_side() const { return gpu_->props.limits.maxImageDimension2D; }
std::string Renderer::device_name() const { return gpu_->props.deviceName; }

zelk::Result<std::vector<std::uint8_t>> Renderer::render(const zelk_term_core::RenderList& list,
                                                         const zelk_term_core::Rgba& clear, std::uint32_t width,
                                                         std::uint32_t height) {
  // A window's render pass ends in the present layout and may use another format, so the offscreen
  // path cannot share it.
  if (gpu_->surface) return zelk::fail("this renderer draws into its window");
  return draw_frame(list, clear, width, height, false);
}

zelk::Result<void> Renderer::present(const zelk_term_core::RenderList& list, const zelk_term_core::Rgba& clear) {
  if (!gpu_->surface) return zelk::fail("this renderer has no window");
  // The size comes from the swap chain, not from the caller. On this path the returned pixel
  // vector is empty, and only success or failure is passed on.
  auto r = draw_frame(list, clear, gpu_->chain_extent.width, gpu_->chain_extent.height, true);
  if (!r) return std::unexpected(r.error());
  return {};
}

zelk::Result<void> Renderer::resize(std::uint32_t width, std::uint32_t height) {
  // Nothing to do offscreen: the target takes the size given to each render call.
  if (!gpu_->surface) return {};
  return gpu_->make_chain(width, height);
}

// The shared path of render and present. Without a window the result holds width * height * 4
// bytes.
zelk::Result<std::vector<std::uint8_t>> Renderer::draw_frame(const zelk_term_core::RenderList& list,
                                                             const zelk_term_core::Rgba& clear, std::uint32_t width,
                                                             std::uint32_t height, bool to_window) {
  Gpu& g = *gpu_;
  // Vulkan images cannot have a side of 0, so an empty size draws one pixel.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  std::uint32_t image_index = 0;
  if (to_window) {
    VkResult a = vkAcquireNextImageKHR(g.device, g.swapchain, UINT64_MAX, g.acquired, VK_NULL_HANDLE, &image_index);
    // Out of date means that no image was handed out, so the chain is rebuilt and asked once more.
    // A suboptimal chain did hand one out, and that image is used.
    if (a == VK_ERROR_OUT_OF_DATE_KHR) {
      if (auto c = g.make_chain(width, height); !c) return std::unexpected(c.error());
      a = vkAcquireNextImageKHR(g.device, g.swapchain, UINT64_MAX, g.acquired, VK_NULL_HANDLE, &image_index);
    }
    if (a != VK_SUCCESS && a != VK_SUBOPTIMAL_KHR) return std::unexpected(vk_error("acquire image", a));
    // A rebuilt chain can have another size, and the viewport and uniforms must fit the
    // framebuffer drawn into.
    width = g.chain_extent.width;
    height = g.chain_extent.height;
  }
  // Must come before the size check below, because looking up glyphs can grow the atlas and set
  // dirty.
  Instances inst = build_instances(list, *atlas_);

  // The atlas texture follows the atlas's size; its pixels go up when changed.
  const bool new_atlas = g.atlas.width != atlas_->width() || g.atlas.height != atlas_->height();
  if (new_atlas) {
    // The old texture and the descriptor that points to it may not be in use while they are
    // replaced.
    vkDeviceWaitIdle(g.device);
    g.destroy_image(g.atlas);
    auto img = g.image(atlas_->width(), atlas_->height(), VK_FORMAT_R8_UNORM,
                       VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    if (!img) return std::unexpected(img.error());
    g.atlas = *img;
    VkDescriptorImageInfo ii{g.sampler, g.atlas.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = g.glyph_set;
    w.dstBinding = 1;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    w.pImageInfo = &ii;
    // The set still named the destroyed view, so it must be pointed at the new one before the next
    // draw.
    vkUpdateDescriptorSets(g.device, 1, &w, 0, nullptr);
  }
  Buffer staging;
  // A new texture holds nothing yet, so it needs the pixels even if the atlas has not changed
  // since the last upload.
  const bool upload = new_atlas || atlas_->dirty;
  if (upload) {
    auto s = g.buffer(atlas_->pixels().size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    if (!s) return std::unexpected(s.error());
    staging = *s;
    std::memcpy(staging.mapped, atlas_->pixels().data(), atlas_->pixels().size());
    // Cleared once the pixels are copied; packing another glyph or clearing the atlas sets it
    // again.
    atlas_->dirty = false;
  }

  // Repeated frames of one size reuse the target; a new size replaces the image together with its
  // framebuffer.
  if (!to_window && (g.target.width != width || g.target.height != height)) {
    vkDeviceWaitIdle(g.device);
    g.destroy_target();
    auto img = g.image(width, height, kTargetFormat, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT);
    if (!img) return std::unexpected(img.error());
    g.target = *img;
    VkFramebufferCreateInfo fb{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fb.renderPass = g.pass;
    fb.attachmentCount = 1;
    // The framebuffer refers to this view, so the image has to be stored in g.target before it is
    // built.
    fb.pAttachments = &g.target.view;
    fb.width = width;
    fb.height = height;
    fb.layers = 1;
    ZELK_VK(vkCreateFramebuffer(g.device, &fb, nullptr, &g.framebuffer), "create framebuffer");
  }

  // The picture's size in pixels, then two zeros that fill the 16 bytes. Overwriting is allowed
  // because the previous frame has finished.
  const float uniforms[4] = {static_cast<float>(width), static_cast<float>(height), 0, 0};
  std::memcpy(g.uniforms.mapped, uniforms, sizeof uniforms);
  auto solids = g.buffer(inst.solids.size() * sizeof(SolidInstance), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  if (!solids) return std::unexpected(solids.error());
  auto glyphs = g.buffer(inst.glyphs.size() * sizeof(GlyphInstance), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
  if (!glyphs) return std::unexpected(glyphs.error());
  // An empty vector's data may be null, so the copy is skipped; the buffer exists all the same, at
  // its minimum size.
  if (!inst.solids.empty()) std::memcpy(solids->mapped, inst.solids.data(), inst.solids.size() * sizeof(SolidInstance));
  if (!inst.glyphs.empty()) std::memcpy(glyphs->mapped, inst.glyphs.data(), inst.glyphs.size() * sizeof(GlyphInstance));
  // Four bytes a pixel without row padding: 800 by 600 takes 1,920,000 bytes.
  auto readback = g.buffer(static_cast<VkDeviceSize>(width) * height * 4, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
  if (!readback) return std::unexpected(readback.error());

  last_draws_ = 0;
  // submit calls this before it returns, so capturing the frame's locals by reference works.
  auto done = g.submit([&](VkCommandBuffer cmd) {
    if (upload) {
      // A new texture starts from UNDEFINED, one in use from the layout the last upload left. No
      // earlier access has to be waited for, since the previous submission is complete.
      barrier(cmd, g.atlas.image, new_atlas ? VK_IMAGE_LAYOUT_UNDEFINED : VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
              VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkBufferImageCopy copy{};
      // Counted in texels, not bytes; the staging rows are as wide as the atlas, without gaps.
      copy.bufferRowLength = atlas_->width();
      copy.bufferImageHeight = atlas_->height();
      copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      copy.imageExtent = {atlas_->width(), atlas_->height(), 1};
      vkCmdCopyBufferToImage(cmd, staging.buffer, g.atlas.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &copy);
      // The fragment shader may sample only after the copy is done. Copies are not allowed inside
      // a render pass, so the whole upload stands before it.
      barrier(cmd, g.atlas.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    }
    VkClearValue cv{};
    cv.color = {{clear.r, clear.g, clear.b, clear.a}};
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = g.pass;
    // The window draws into the image that was acquired, and the same index is presented later.
    rb.framebuffer = to_window ? g.chain_framebuffers[image_index] : g.framebuffer;
    rb.renderArea = {{0, 0}, {width, height}};
    rb.clearValueCount = 1;
    rb.pClearValues = &cv;
    vkCmdBeginRenderPass(cmd, &rb, VK_SUBPASS_CONTENTS_INLINE);
    VkViewport vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
    VkRect2D sc{{0, 0}, {width, height}};
    // The pipelines leave viewport and scissor open, so both must be set before the first draw.
    vkCmdSetViewport(cmd, 0, 1, &vp);
    vkCmdSetScissor(cmd, 0, 1, &sc);
    VkDeviceSize zero = 0;
    // Solids go first, so that glyphs blend over backgrounds and cursor. An empty list skips its
    // draw, and last_draws_ counts only those issued.
    if (!inst.solids.empty()) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g.solid_pipe);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g.solid_pl, 0, 1, &g.solid_set, 0, nullptr);
      // In the order of the pipeline's bindings: 0 the quad's corners, 1 the instances.
      VkBuffer bufs[2] = {g.quad.buffer, solids->buffer};
      VkDeviceSize offs[2] = {zero, zero};
      vkCmdBindVertexBuffers(cmd, 0, 2, bufs, offs);
      // Six corners for each instance: 10 rectangles are one draw that runs the vertex shader 60
      // times.
      vkCmdDraw(cmd, 6, static_cast<std::uint32_t>(inst.solids.size()), 0, 0);
      ++last_draws_;
    }
    if (!inst.glyphs.empty()) {
      vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g.glyph_pipe);
      vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, g.glyph_pl, 0, 1, &g.glyph_set, 0, nullptr);
      // The same quad again, now with glyph instances, which the glyph pipeline reads 48 bytes
      // apart.
      VkBuffer bufs[2] = {g.quad.buffer, glyphs->buffer};
      VkDeviceSize offs[2] = {zero, zero};
      vkCmdBindVertexBuffers(cmd, 0, 2, bufs, offs);
      vkCmdDraw(cmd, 6, static_cast<std::uint32_t>(inst.glyphs.size()), 0, 0);
      ++last_draws_;
    }
    vkCmdEndRenderPass(cmd);
    // A window's image is already in the present layout, and nobody reads it back.
    if (to_window) return;
    VkBufferImageCopy out{};
    out.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    out.imageExtent = {width, height, 1};
    // The pass has left the target in this layout. A row length of 0 in the copy means tightly
    // packed rows.
    vkCmdCopyImageToBuffer(cmd, g.target.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, readback->buffer, 1, &out);
  }, to_window);
  if (done && to_window) {
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    // Presenting waits for the semaphore that the chained submission signals when drawing is done.
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &g.rendered;
    pi.swapchainCount = 1;
    pi.pSwapchains = &g.swapchain;
    pi.pImageIndices = &image_index;
    const VkResult pr = vkQueuePresentKHR(g.queue, &pi);
    // An out-of-date chain is no failure here: the next frame's acquire meets the same result and
    // rebuilds it.
    if (pr != VK_SUCCESS && pr != VK_SUBOPTIMAL_KHR && pr != VK_ERROR_OUT_OF_DATE_KHR)
      done = std::unexpected(vk_error("present", pr));
    // One pair of semaphores serves all frames, so the queue is drained before the next frame uses
    // them again.
    vkQueueWaitIdle(g.queue);
  }
  std::vector<std::uint8_t> pixels;
  // The mapped bytes are complete only because submit has waited for the GPU.
  if (done && !to_window) {
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    std::memcpy(pixels.data(), readback->mapped, pixels.size());
  }
  // Freed on success and on a failed submission alike, which is why the error is returned only
  // afterwards.
  g.destroy_buffer(*solids);
  g.destroy_buffer(*glyphs);
  g.destroy_buffer(*readback);
  if (upload) g.destroy_buffer(staging);
  if (!done) return std::unexpected(done.error());
  return pixels;
}

// Follows the GPU's steps in floating point: clear, solids in list order, then glyphs with
// filtered coverage, and rounding to bytes only at the end. The result has the same RGBA layout as
// Renderer::render.
std::vector<std::uint8_t> rasterize_cpu(const Instances& inst, const Atlas& atlas, const zelk_term_core::Rgba& clear,
                                        std::uint32_t width, std::uint32_t height) {
  std::vector<float> px(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = clear.r, px[i + 1] = clear.g, px[i + 2] = clear.b, px[i + 3] = clear.a;
  }
  // The pipelines' blend equation: colour is weighted by alpha, while alpha itself is added in
  // full.
  auto blend = [&](std::uint32_t x, std::uint32_t y, const float* c, float alpha) {
    float* d = &px[(static_cast<std::size_t>(y) * width + x) * 4];
    for (int k = 0; k < 3; ++k) d[k] = c[k] * alpha + d[k] * (1 - alpha);
    d[3] = alpha + d[3] * (1 - alpha);
  };
  // Pixels whose centre lies inside the rectangle.
  auto span = [](float lo, float size, std::uint32_t limit) {
    // From 1.2 with size 2: a = ceil(0.7) = 1 and b = ceil(2.7) = 3, so pixels 1 and 2, with
    // centres 1.5 and 2.5, are covered. The end is exclusive, so rectangles that touch do not
    // share a pixel.
    const float a = std::ceil(lo - 0.5f), b = std::ceil(lo + size - 0.5f);
    // Clamped before the cast, since a negative float has no defined unsigned value; parts outside
    // the picture drop away.
    return std::pair{static_cast<std::uint32_t>(std::clamp(a, 0.0f, static_cast<float>(limit))),
                     static_cast<std::uint32_t>(std::clamp(b, 0.0f, static_cast<float>(limit)))};
  };
  for (const auto& s : inst.solids) {
    auto [x0, x1] = span(s.rect[0], s.rect[2], width);
    auto [y0, y1] = span(s.rect[1], s.rect[3], height);
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) blend(x, y, s.color, s.color[3]);
  }
  const auto& a = atlas.pixels();
  const float W = static_cast<float>(atlas.width()), H = static_cast<float>(atlas.height());
  for (const auto& gq : inst.glyphs) {
    auto [x0, x1] = span(gq.rect[0], gq.rect[2], width);
    auto [y0, y1] = span(gq.rect[1], gq.rect[3], height);
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        // Bilinear, as the sampler filters, at the pixel centre's place.
        const float u = (gq.uv[0] + (static_cast<float>(x) + 0.5f - gq.rect[0]) / gq.rect[2] * gq.uv[2]) * W - 0.5f;
        const float v = (gq.uv[1] + (static_cast<float>(y) + 0.5f - gq.rect[1]) / gq.rect[3] * gq.uv[3]) * H - 0.5f;
        // The upper left of the four texels around the sample. For a glyph at atlas column 10
        // drawn at a whole pixel, the first centre gives u = 10 + 0.5 - 0.5 = 10, so its fraction
        // is 0 and the texel is taken unmixed.
        const float fu = std::floor(u), fv = std::floor(v);
        auto texel = [&](float tx, float ty) {
          // Repeats the border texel outside the image, as the sampler's clamp to edge does.
          const auto cx = static_cast<std::size_t>(std::clamp(tx, 0.0f, W - 1));
          const auto cy = static_cast<std::size_t>(std::clamp(ty, 0.0f, H - 1));
          return static_cast<float>(a[cy * atlas.width() + cx]) / 255.0f;
        };
        const float tu = u - fu, tv = v - fv;
        // Mixes along x within both rows, then between the rows along y: texels 0 and 1 with tu
        // 0.25 give 0.25.
        const float cov = (texel(fu, fv) * (1 - tu) + texel(fu + 1, fv) * tu) * (1 - tv) +
                          (texel(fu, fv + 1) * (1 - tu) + texel(fu + 1, fv + 1) * tu) * tv;
        // Coverage scales the colour's alpha, so a half-covered edge pixel of an opaque glyph is
        // blended at 0.5.
        blend(x, y, gq.color, gq.color[3] * cov);
      }
    }
  }
  std::vector<std::uint8_t> out(px.size());
  // Values are clamped first so they fit a byte, then rounded: 0.5 becomes 127.5 and is stored as
  // 128.
  for (std::size_t i = 0; i < px.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::lround(std::clamp(px[i], 0.0f, 1.0f) * 255.0f));
  return out;
}

}  // namespace zelk_term_gpu
