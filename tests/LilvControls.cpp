// Prints the controls that an LV2 plug-in offers as patch parameters, read through lilv
// as hosts read them: one line per parameter, "symbol | label | minimum | maximum | default".
// Usage: zm5_lilv_controls PLUGIN_URI   (bundles are found through LV2_PATH)
#include <lilv/lilv.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <cstdio>
#include <memory>
#include <string>

namespace
{
struct WorldDeleter
{
    void operator() (LilvWorld* world) const
    {
        lilv_world_free (world);
    }
};

struct NodeDeleter
{
    void operator() (LilvNode* node) const
    {
        lilv_node_free (node);
    }
};

struct NodesDeleter
{
    void operator() (LilvNodes* nodes) const
    {
        lilv_nodes_free (nodes);
    }
};

using Node = std::unique_ptr<LilvNode, NodeDeleter>;

// A property of the parameter as text, or "-" when the plug-in does not say.
std::string propertyOf (LilvWorld* world, const LilvNode* parameter, const char* propertyUri)
{
    const Node property (lilv_new_uri (world, propertyUri));
    // The null object is the wildcard of this query. The caller owns the node that comes back,
    // hence the owning Node.
    const Node value (lilv_world_get (world, parameter, property.get(), nullptr));

    if (value == nullptr)
        return "-";

    // An integer goes through the float conversion too, so 1 and 1.0 both print as "1.000000",
    // with the six decimals of std::to_string.
    if (lilv_node_is_float (value.get()) || lilv_node_is_int (value.get()))
        return std::to_string (lilv_node_as_float (value.get()));

    // The returned string copies the text before value frees the node that holds it.
    return lilv_node_as_string (value.get());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fputs ("usage: zm5_lilv_controls PLUGIN_URI\n", stderr);
        return 2;
    }

    // Declared before the nodes and the collection, the world is freed after them.
    const std::unique_ptr<LilvWorld, WorldDeleter> world (lilv_world_new());
    lilv_world_load_all (world.get());

    const Node uri (lilv_new_uri (world.get(), argv[1]));
    // The plug-in belongs to the world, so no deleter wraps it.
    const auto* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world.get()), uri.get());

    if (plugin == nullptr)
    {
        std::fprintf (stderr, "lilv finds no plug-in <%s>\n", argv[1]);
        return 1;
    }

    const Node writable (lilv_new_uri (world.get(), LV2_PATCH__writable));
    // Loading the world reads the bundles' manifests; lilv reads a plug-in's own data files on the
    // first query about it. This call must therefore precede propertyOf, which asks the world
    // directly.
    const std::unique_ptr<LilvNodes, NodesDeleter> parameters (lilv_plugin_get_value (plugin, writable.get()));
    const std::string prefix = std::string (argv[1]) + ":";

    LILV_FOREACH (nodes, i, parameters.get())
    {
        // Borrowed from the collection, which frees it.
        const auto* parameter = lilv_nodes_get (parameters.get(), i);
        std::string symbol = lilv_node_as_uri (parameter);

        // For the plug-in urn:a, the parameter urn:a:level becomes "level"; a URI without that
        // prefix is printed whole.
        if (symbol.compare (0, prefix.size(), prefix) == 0)
            symbol.erase (0, prefix.size());

        std::printf ("%s | %s | %s | %s | %s\n",
                     symbol.c_str(),
                     propertyOf (world.get(), parameter, LILV_NS_RDFS "label").c_str(),
                     propertyOf (world.get(), parameter, LV2_CORE__minimum).c_str(),
                     propertyOf (world.get(), parameter, LV2_CORE__maximum).c_str(),
                     propertyOf (world.get(), parameter, LV2_CORE__default).c_str());
    }

    return 0;
}
